import { createSlot } from './records';
import type { Photo, Rect, Slot } from './types';

type Shaped = Photo & { id: string };

/** How badly a cell of the physical ratio `cellRatio` crops `photo`. */
function cropCost(cellRatio: number, photo: Photo): number {
  return Math.abs(Math.log(cellRatio / (photo.width / photo.height)));
}

/** Rows filled in order: the first n mod r rows hold one photo more. */
function rowLengths(n: number, rows: number): number[] {
  const base = Math.floor(n / rows);
  const longer = n % rows;
  return Array.from({ length: rows }, (_, j) => (j < longer ? base + 1 : base));
}

/** The crop cost of filling `rows` rows with the photos in order. */
export function gridCost(photos: readonly Photo[], rows: number, widthCm: number, heightCm: number): number {
  let cost = 0;
  let next = 0;
  for (const k of rowLengths(photos.length, rows)) {
    const ratio = (widthCm * rows) / (heightCm * k);
    for (let i = 0; i < k; i++) cost += cropCost(ratio, photos[next++]);
  }
  return cost;
}

/** The cell of each photo, in photo order, for the cheapest row count. */
export function gridRects(photos: readonly Photo[], widthCm: number, heightCm: number): Rect[] {
  const n = photos.length;
  if (n === 0) return [];
  let bestRows = 1;
  let bestCost = gridCost(photos, 1, widthCm, heightCm);
  for (let r = 2; r <= n; r++) {
    const cost = gridCost(photos, r, widthCm, heightCm);
    // A larger row count has to be strictly cheaper to win.
    if (cost < bestCost) {
      bestCost = cost;
      bestRows = r;
    }
  }
  const rects: Rect[] = [];
  rowLengths(n, bestRows).forEach((k, j) => {
    for (let i = 0; i < k; i++) rects.push({ x: i / k, y: j / bestRows, w: 1 / k, h: 1 / bestRows });
  });
  return rects;
}

/** The cell of each photo, in photo order, from recursive two-way cuts. */
export function mixedTileRects(photos: readonly Photo[], widthCm: number, heightCm: number): Rect[] {
  const rects: Rect[] = [];
  const ratio = (w: number, h: number) => (widthCm * w) / (heightCm * h);
  const place = (list: readonly Photo[], x: number, y: number, w: number, h: number): void => {
    const n = list.length;
    if (n === 0) return;
    if (n === 1) {
      rects.push({ x, y, w, h });
      return;
    }
    let best: { k: number; sideBySide: boolean } | null = null;
    let bestCost = Infinity;
    const partCost = (k: number, ratioA: number, ratioB: number) => {
      let cost = 0;
      for (let i = 0; i < n; i++) cost += cropCost(i < k ? ratioA : ratioB, list[i]);
      return cost;
    };
    for (let k = Math.max(1, Math.floor(n / 4)); k <= Math.min(n - 1, Math.ceil((3 * n) / 4)); k++) {
      const f = k / n;
      // Only a strictly cheaper cut replaces the best so far, so ties go to
      // the smaller k and then to side by side.
      const side = partCost(k, ratio(w * f, h), ratio(w * (1 - f), h));
      if (side < bestCost) {
        bestCost = side;
        best = { k, sideBySide: true };
      }
      const stacked = partCost(k, ratio(w, h * f), ratio(w, h * (1 - f)));
      if (stacked < bestCost) {
        bestCost = stacked;
        best = { k, sideBySide: false };
      }
    }
    // Costs are finite for photos of positive size; fall back to an even cut anyway.
    const { k, sideBySide } = best ?? { k: Math.floor(n / 2), sideBySide: true };
    const f = k / n;
    const a = list.slice(0, k);
    const b = list.slice(k);
    if (sideBySide) {
      place(a, x, y, w * f, h);
      place(b, x + w * f, y, w * (1 - f), h);
    } else {
      place(a, x, y, w, h * f);
      place(b, x, y + h * f, w, h * (1 - f));
    }
  };
  place(photos, 0, 0, 1, 1);
  return rects;
}

function slotsFor(photos: readonly Shaped[], rects: readonly Rect[]): Slot[] {
  return photos.map((photo, i) => createSlot(photo, rects[i].x, rects[i].y, rects[i].w, rects[i].h));
}

/** "Optimized grid": one new slot per photo, slot i showing photo i. */
export function generateGrid(photos: readonly Shaped[], widthCm: number, heightCm: number): Slot[] {
  return slotsFor(photos, gridRects(photos, widthCm, heightCm));
}

/** "Mixed tiles": one new slot per photo, slot i showing photo i. */
export function generateMixedTiles(photos: readonly Shaped[], widthCm: number, heightCm: number): Slot[] {
  return slotsFor(photos, mixedTileRects(photos, widthCm, heightCm));
}
