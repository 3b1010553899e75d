// Random generator inputs that the core's tests derive the same way, and a
// digest of the generators' answers to them, bit for bit. Only integer
// arithmetic picks the inputs, so both sides see exactly the same numbers.
import { gridRects, mixedTileRects } from './generate';
import type { Photo, Rect } from './types';

export interface GeneratorInput {
  widthCm: number;
  heightCm: number;
  photos: Photo[];
}

const SIZES = [18, 36, 49, 50, 70, 75, 98];
const SHAPES: readonly [number, number][] = [
  [1000, 1000], [3000, 2000], [2000, 3000], [4000, 3000], [3000, 4000], [1920, 1080], [1000, 6000],
];

/** xorshift32: the next state, a whole number from 1 to 2^32 - 1. */
function step(state: number): number {
  let s = state >>> 0;
  s = (s ^ (s << 13)) >>> 0;
  s = (s ^ (s >>> 17)) >>> 0;
  s = (s ^ (s << 5)) >>> 0;
  return s;
}

/** `count` inputs from `seed`, tie-prone on purpose: preset sizes and common photo shapes. */
export function randomGeneratorInputs(seed: number, count: number): GeneratorInput[] {
  let state = seed >>> 0;
  const next = (n: number) => {
    state = step(state);
    return state % n;
  };
  const side = () => (next(4) === 0 ? 1 + next(200) : SIZES[next(SIZES.length)]);
  const inputs: GeneratorInput[] = [];
  for (let c = 0; c < count; c++) {
    const widthCm = side();
    const heightCm = side();
    const n = next(25);
    const photos: Photo[] = [];
    for (let i = 0; i < n; i++) {
      if (next(3) === 0) {
        const width = 1 + next(6000);
        photos.push({ width, height: 1 + next(6000) });
      } else {
        const [width, height] = SHAPES[next(SHAPES.length)];
        photos.push({ width, height });
      }
    }
    inputs.push({ widthCm, heightCm, photos });
  }
  return inputs;
}

/** FNV-1a over the little-endian bytes of every coordinate, grid cells first. */
export function generatorDigest(input: GeneratorInput): string {
  const bytes = new Uint8Array(8);
  const view = new DataView(bytes.buffer);
  let hash = 0x811c9dc5;
  const add = (rects: Rect[]) => {
    for (const r of rects) {
      for (const v of [r.x, r.y, r.w, r.h]) {
        view.setFloat64(0, v, true);
        for (const b of bytes) hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
      }
    }
  };
  add(gridRects(input.photos, input.widthCm, input.heightCm));
  add(mixedTileRects(input.photos, input.widthCm, input.heightCm));
  return hash.toString(16).padStart(8, '0');
}
