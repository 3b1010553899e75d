// Seeded random layouts shared by the property tests and the benchmark.
import { mixedTileRects } from './generate';
import type { Rect, Slot } from './types';

export type Random = () => number;

/** A small, fast, seeded generator (mulberry32), so failures can be replayed. */
export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function slotAt(id: string, rect: Rect, locked = false): Slot {
  return { id, assetId: null, ...rect, rotation: 0, zoom: 1, panX: 0, panY: 0, locked };
}

/** A random guillotine tiling of the unit square, from photos of random shapes. */
export function randomTiling(random: Random, count: number, lockedShare = 0): Slot[] {
  const photos = Array.from({ length: count }, () => ({ width: 500 + random() * 2500, height: 500 + random() * 2500 }));
  return mixedTileRects(photos, 49, 36).map((rect, i) => slotAt(`s${i}`, rect, random() < lockedShare));
}

/** A tiling whose cells are shrunk inside their place, leaving gaps between them. */
export function randomGaps(random: Random, count: number, lockedShare = 0): Slot[] {
  return randomTiling(random, count).map((s) => {
    const w = s.w * (0.5 + random() * 0.4);
    const h = s.h * (0.5 + random() * 0.4);
    return slotAt(s.id, { x: s.x + (s.w - w) * random(), y: s.y + (s.h - h) * random(), w, h }, random() < lockedShare);
  });
}

export function cloneSlots(slots: readonly Slot[]): Slot[] {
  return slots.map((s) => ({ ...s }));
}
