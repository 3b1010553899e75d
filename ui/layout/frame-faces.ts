import { placePhoto } from './geometry';
import type { Photo, Slot } from './types';

/** A rectangle in fractions of the photo's upright width (x, w) and height (y, h). */
export interface PhotoBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What the core found in a photo's preview. */
export interface PhotoFaces {
  faces: PhotoBox[];
  /** Where the eye goes in a photo without faces. */
  salient: PhotoBox | null;
}

// A detector's box runs from the brows to the mouth; the head around it is
// what a viewer sees as the face, so the box grows by these shares of its
// size before it is framed (more above, for the forehead and hair).
const HEAD_LEFT = 0.25;
const HEAD_RIGHT = 0.25;
const HEAD_ABOVE = 0.6;
const HEAD_BELOW = 0.35;

interface Span {
  a: number;
  b: number;
  /** The head around the face, clipped to the photo. */
  padA: number;
  padB: number;
  weight: number;
}

/**
 * The centred window, in photo pixels, that is surely shown along each of the
 * photo's own axes. Unturned it is the picture area itself; turned, it is the
 * largest window of the same shape as the area's extent in the photo's axes
 * that still fits inside the turned area.
 */
function visibleWindow(angle: number, scale: number, areaWidth: number, areaHeight: number): [number, number] {
  const c = Math.abs(Math.cos(angle));
  const s = Math.abs(Math.sin(angle));
  const fw = areaWidth * c + areaHeight * s;
  const fh = areaWidth * s + areaHeight * c;
  const k = Math.min(1, areaWidth / (fw * c + fh * s), areaHeight / (fw * s + fh * c));
  return [(k * fw) / scale, (k * fh) / scale];
}

/**
 * The centre along one axis (photo pixels) that frames the spans best: as
 * many faces whole as the window allows, then the heads around them, larger
 * ones first, then as much of the faces as can be shown; among equally good
 * centres the one nearest the photo's middle, so a photo moves no more than
 * it must.
 */
function frameAxis(length: number, visible: number, limit: number, spans: Span[]): number {
  const mid = length / 2;
  const clamp = (v: number) => Math.min(mid + limit, Math.max(mid - limit, v));
  const half = visible / 2;
  const candidates = new Set<number>([clamp(mid)]);
  for (const s of spans) {
    for (const [a, b] of [
      [s.a, s.b],
      [s.padA, s.padB],
    ]) {
      candidates.add(clamp(b - half));
      candidates.add(clamp(a + half));
      candidates.add(clamp((a + b) / 2));
    }
  }
  const eps = 1e-9 * length;
  // Compared in order: faces whole, then heads whole by their size, then
  // how much of the faces shows.
  const score = (centre: number): [number, number, number] => {
    const lo = centre - half - eps;
    const hi = centre + half + eps;
    const out: [number, number, number] = [0, 0, 0];
    for (const s of spans) {
      if (s.a >= lo && s.b <= hi) out[0] += 1;
      if (s.padA >= lo && s.padB <= hi) out[1] += s.weight;
      const seen = Math.min(centre + half, s.b) - Math.max(centre - half, s.a);
      out[2] += (s.weight * Math.max(0, seen)) / Math.max(s.b - s.a, eps);
    }
    return out;
  };
  const compare = (p: [number, number, number], q: [number, number, number]) => {
    for (let i = 0; i < 3; i++) {
      const tol = 1e-7 * Math.max(1, Math.abs(p[i]), Math.abs(q[i]));
      if (Math.abs(p[i] - q[i]) > tol) return p[i] - q[i];
    }
    return 0;
  };
  let best = mid;
  let bestScore = score(mid);
  for (const c of candidates) {
    const sc = score(c);
    const order = compare(sc, bestScore);
    if (order > 0 || (order === 0 && Math.abs(c - mid) < Math.abs(best - mid))) {
      best = c;
      bestScore = sc;
    }
  }
  return best;
}

/**
 * The pan that keeps the photo's faces (or, without faces, its salient
 * region) inside the slot's picture area of `areaWidth` x `areaHeight`
 * pixels, as far as the crop allows. Zoom and rotation stay as they are; an
 * axis without free play keeps pan 0.
 */
export function framePan(
  slot: Pick<Slot, 'rotation' | 'zoom'>,
  photo: Photo,
  areaWidth: number,
  areaHeight: number,
  found: PhotoFaces,
): { panX: number; panY: number } {
  if (areaWidth <= 0 || areaHeight <= 0 || photo.width <= 0 || photo.height <= 0) return { panX: 0, panY: 0 };
  const boxes = found.faces.length > 0 ? found.faces : found.salient ? [found.salient] : [];
  if (boxes.length === 0) return { panX: 0, panY: 0 };
  const head = found.faces.length > 0;
  const { angle, scale, panLimitX, panLimitY } = placePhoto(slot, photo, areaWidth, areaHeight);
  const [vw, vh] = visibleWindow(angle, scale, areaWidth, areaHeight);
  const W = photo.width;
  const H = photo.height;
  const spansX: Span[] = [];
  const spansY: Span[] = [];
  for (const f of boxes) {
    const weight = f.w * W * f.h * H;
    const x0 = f.x * W;
    const x1 = (f.x + f.w) * W;
    const y0 = f.y * H;
    const y1 = (f.y + f.h) * H;
    const dx = head ? f.w * W : 0;
    const dy = head ? f.h * H : 0;
    spansX.push({ a: x0, b: x1, padA: Math.max(0, x0 - HEAD_LEFT * dx), padB: Math.min(W, x1 + HEAD_RIGHT * dx), weight });
    spansY.push({ a: y0, b: y1, padA: Math.max(0, y0 - HEAD_ABOVE * dy), padB: Math.min(H, y1 + HEAD_BELOW * dy), weight });
  }
  const pan = (length: number, visible: number, limit: number, spans: Span[]) => {
    if (limit <= 0) return 0;
    const centre = frameAxis(length, Math.min(visible, length), limit, spans);
    return Math.max(-1, Math.min(1, (centre - length / 2) / limit));
  };
  const framed = { panX: pan(W, vw, panLimitX, spansX), panY: pan(H, vh, panLimitY, spansY) };
  // Turned other than by quarter turns, the shown part of the photo is a
  // turned rectangle whose corners reach past the window above: where that
  // window loses a face, a search over the pans finds one that keeps most.
  const turned = Math.abs(Math.sin(angle) * Math.cos(angle)) > 1e-9;
  if (!turned) return framed;
  const cutAt = (p: { panX: number; panY: number }) => facesCut({ ...slot, ...p }, photo, areaWidth, areaHeight, boxes);
  let best = framed;
  let bestCut = cutAt(framed);
  let bestMove = 0;
  const steps = 40;
  for (let i = 0; i <= steps; i++) {
    for (let j = 0; j <= steps; j++) {
      const p = { panX: panLimitX > 0 ? (2 * i) / steps - 1 : 0, panY: panLimitY > 0 ? (2 * j) / steps - 1 : 0 };
      const cut = cutAt(p);
      const move = Math.hypot(p.panX - framed.panX, p.panY - framed.panY);
      if (cut < bestCut || (cut === bestCut && move < bestMove)) {
        best = p;
        bestCut = cut;
        bestMove = move;
      }
    }
  }
  return best;
}

/**
 * How many of the faces are not wholly inside the slot's picture area as the
 * slot now shows the photo (zoom, pan and rotation included).
 */
export function facesCut(
  slot: Pick<Slot, 'rotation' | 'zoom' | 'panX' | 'panY'>,
  photo: Photo,
  areaWidth: number,
  areaHeight: number,
  faces: readonly PhotoBox[],
): number {
  if (areaWidth <= 0 || areaHeight <= 0) return faces.length;
  const { angle, scale, panLimitX, panLimitY } = placePhoto(slot, photo, areaWidth, areaHeight);
  const cx = photo.width / 2 + slot.panX * panLimitX;
  const cy = photo.height / 2 + slot.panY * panLimitY;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const slack = 1e-6 * Math.max(areaWidth, areaHeight);
  const shown = (px: number, py: number) => {
    const dx = (px - cx) * scale;
    const dy = (py - cy) * scale;
    const u = dx * cos - dy * sin;
    const v = dx * sin + dy * cos;
    return Math.abs(u) <= areaWidth / 2 + slack && Math.abs(v) <= areaHeight / 2 + slack;
  };
  let cut = 0;
  for (const f of faces) {
    const x0 = f.x * photo.width;
    const x1 = (f.x + f.w) * photo.width;
    const y0 = f.y * photo.height;
    const y1 = (f.y + f.h) * photo.height;
    if (!(shown(x0, y0) && shown(x1, y0) && shown(x0, y1) && shown(x1, y1))) cut += 1;
  }
  return cut;
}
