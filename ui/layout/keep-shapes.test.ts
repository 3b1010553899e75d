import { describe, expect, test } from 'vitest';
import { slotPixelRect } from './geometry';
import { generateKeepShapes, keepShapeRects } from './keep-shapes';
import { seededRandom } from './test-fixtures';
import type { Photo, Rect } from './types';
import { visibleShare } from './visible';

const cameraShapes = [[3, 2], [2, 3], [4, 3], [3, 4], [16, 9], [9, 16], [1, 1]];
function mixedCard(seed: number, n: number): Photo[] {
  const random = seededRandom(seed);
  return Array.from({ length: n }, () => {
    const [w, h] = cameraShapes[Math.floor(random() * cameraShapes.length)];
    return { width: w * 1000, height: h * 1000 };
  });
}

/** The share of each photo its slot shows on the 2400-pixel canvas, at zoom 1. */
function shares(photos: Photo[], rects: Rect[], widthCm: number, heightCm: number, borderMm: number): number[] {
  const W = widthCm >= heightCm ? 2400 : Math.round((2400 * widthCm) / heightCm);
  const H = widthCm >= heightCm ? Math.round((2400 * heightCm) / widthCm) : 2400;
  return rects.map((r, i) => {
    const p = slotPixelRect({ widthCm, borderMm }, r, W, H);
    return visibleShare({ rotation: 0, zoom: 1 }, photos[i], p.right - p.left, p.bottom - p.top);
  });
}

function expectExactTiling(rects: Rect[], n: number): void {
  expect(rects).toHaveLength(n);
  if (n === 0) return;
  const outside = rects.filter((r) => !(r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= 1 + 1e-12 && r.y + r.h <= 1 + 1e-12));
  expect(outside).toEqual([]);
  expect(rects.reduce((sum, r) => sum + r.w * r.h, 0)).toBeCloseTo(1, 9);
  // No two slots overlap, and with the area adding up to 1 they cover the square.
  let overlaps = 0;
  for (const [i, a] of rects.entries()) {
    for (const b of rects.slice(i + 1)) {
      const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
      const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
      if (ox > 1e-9 && oy > 1e-9) overlaps++;
    }
  }
  expect(overlaps).toBe(0);
}

/** Reading order: rows top to bottom, each left to right; or columns left to right, each top to bottom. */
function inReadingOrder(rects: Rect[]): boolean {
  const sortedBy = (major: 'x' | 'y', minor: 'x' | 'y') =>
    rects.every((r, i) => {
      if (i === 0) return true;
      const p = rects[i - 1];
      return p[major] < r[major] - 1e-9 || (Math.abs(p[major] - r[major]) <= 1e-9 && p[minor] < r[minor]);
    });
  return sortedBy('y', 'x') || sortedBy('x', 'y');
}

describe('keepShapeRects', () => {
  test.each([
    // name, photos, widthCm, heightCm, borderMm, least share every photo keeps
    ['no photos', [], 70, 50, 2, 1],
    ['a wide photo and two squares fill a square puzzle exactly', [[2, 1], [1, 1], [1, 1]], 20, 20, 0, 0.995],
    ['the same with a border still keeps almost everything', [[2, 1], [1, 1], [1, 1]], 20, 20, 2, 0.97],
    ['four 7:5 photos on a 70 x 50 puzzle without border', [[7, 5], [7, 5], [7, 5], [7, 5]], 70, 50, 0, 0.995],
    // One 3:2 photo can only take the picture area's own shape, 69.6 x 49.6 cm.
    ['one photo takes the whole picture area', [[3, 2]], 70, 50, 2, ((69.6 / 49.6) / 1.5) * 0.995],
    ['two portraits side by side on a landscape puzzle', [[2, 3], [2, 3]], 49, 36, 2, 0.9],
    ['portraits only, on a portrait puzzle', Array(9).fill([3, 4]), 50, 70, 2, 0.9],
    ['a card of 20 mixed photos at 1000 pieces', mixedCard(7, 20), 70, 50, 2, 0.9],
    ['another card of 20 mixed photos at 1000 pieces', mixedCard(11, 20), 70, 50, 2, 0.9],
    ['a panorama among ordinary photos', [[6, 1], [3, 2], [2, 3], [3, 2], [4, 3]], 70, 50, 2, 0.85],
    // The extreme ratios still give a proper tiling; how much they keep is whatever is possible.
    ['a 1 x 10000 sliver beside ordinary photos', [[1, 10000], [3, 2], [2, 3]], 49, 36, 2, 0],
    ['a 10000 x 1 ribbon beside ordinary photos', [[10000, 1], [3, 2], [2, 3]], 49, 36, 2, 0],
    ['a border too thick for the count still tiles', mixedCard(3, 60), 18, 18, 100, 0],
  ] as [string, (Photo | number[])[], number, number, number, number][])(
    '%s',
    (_, list, widthCm, heightCm, borderMm, least) => {
      const photos = list.map((p) => (Array.isArray(p) ? { width: p[0], height: p[1] } : p));
      const rects = keepShapeRects(photos, widthCm, heightCm, borderMm);
      expectExactTiling(rects, photos.length);
      expect(inReadingOrder(rects)).toBe(true);
      const kept = shares(photos, rects, widthCm, heightCm, borderMm);
      if (kept.length > 0) expect(Math.min(...kept)).toBeGreaterThanOrEqual(least);
    },
  );

  test('the slots leave room for the border: with a thick one, ignoring it would crop more', () => {
    for (const seed of [1, 2, 3]) {
      const photos = mixedCard(seed, 12);
      const worst = (rects: Rect[]) => Math.min(...shares(photos, rects, 49, 36, 10));
      const aware = worst(keepShapeRects(photos, 49, 36, 10));
      expect(aware).toBeGreaterThanOrEqual(0.9);
      expect(aware).toBeGreaterThan(worst(keepShapeRects(photos, 49, 36, 0)));
    }
  });

  test('from 1 to 150 photos of mixed shapes: exact tilings in photo order, and a 20-photo card keeps 90 % of each photo', () => {
    for (let n = 1; n <= 150; n++) {
      const photos = mixedCard(n, n);
      const rects = keepShapeRects(photos, 70, 50, 2);
      expectExactTiling(rects, n);
      expect(inReadingOrder(rects)).toBe(true);
      if (n >= 12 && n <= 40) expect(Math.min(...shares(photos, rects, 70, 50, 2))).toBeGreaterThanOrEqual(0.9);
    }
  });

  test('slots show their photos in order, uncropped beyond the cover fit', () => {
    const photos = [
      { id: 'a', width: 3000, height: 2000 },
      { id: 'b', width: 2000, height: 3000 },
      { id: 'c', width: 1000, height: 1000 },
    ];
    const slots = generateKeepShapes(photos, 49, 36, 2);
    expect(slots.map((s) => [s.assetId, s.zoom, s.panX, s.panY, s.rotation, s.locked])).toEqual([
      ['a', 1, 0, 0, 0, false],
      ['b', 1, 0, 0, 0, false],
      ['c', 1, 0, 0, 0, false],
    ]);
  });
});
