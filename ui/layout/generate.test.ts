import { describe, expect, test } from 'vitest';
import table from '../../testdata/generator-cases.json';
import { generateGrid, generateMixedTiles, gridCost, gridRects, mixedTileRects } from './generate';
import { generatorDigest, randomGeneratorInputs } from './generator-cases';
import type { Photo, Rect } from './types';

const square = (id: string) => ({ id, width: 1000, height: 1000 });
const squares = (n: number) => Array.from({ length: n }, (_, i) => square(`p${i}`));
const rect = (s: Rect) => [s.x, s.y, s.w, s.h];

describe('generateGrid', () => {
  test('four square photos on 49 x 36 cm cost about 4.31, 1.23, 4.24, 6.78 by row count and take two rows', () => {
    const photos: Photo[] = squares(4);
    expect([1, 2, 3, 4].map((r) => gridCost(photos, r, 49, 36))).toEqual([
      expect.closeTo(4.31, 2),
      expect.closeTo(1.23, 2),
      expect.closeTo(4.24, 2),
      expect.closeTo(6.78, 2),
    ]);
    expect(generateGrid(squares(4), 49, 36).map(rect)).toEqual([
      [0, 0, 0.5, 0.5],
      [0.5, 0, 0.5, 0.5],
      [0, 0.5, 0.5, 0.5],
      [0.5, 0.5, 0.5, 0.5],
    ]);
  });

  test.each([
    ['no photos', 0, 18, 18, []],
    ['one photo fills the layout', 1, 49, 36, [[0, 0, 1, 1]]],
    // One row and two rows cost the same; the smaller row count wins.
    ['two squares on a square puzzle tie and stay in one row', 2, 18, 18, [[0, 0, 0.5, 1], [0.5, 0, 0.5, 1]]],
  ])('%s', (_, n, w, h, expected) => {
    expect(generateGrid(squares(n), w, h).map(rect)).toEqual(expected);
  });

  test('five photos in two rows put three in the first row, slots numbered row by row', () => {
    const wide = Array.from({ length: 5 }, (_, i) => ({ id: `p${i}`, width: 1500, height: 1000 }));
    const slots = generateGrid(wide, 49, 36);
    expect(slots.map((s) => s.assetId)).toEqual(['p0', 'p1', 'p2', 'p3', 'p4']);
    expect(slots.map(rect)).toEqual([
      [0, 0, 1 / 3, 0.5],
      [1 / 3, 0, 1 / 3, 0.5],
      [2 / 3, 0, 1 / 3, 0.5],
      [0, 0.5, 0.5, 0.5],
      [0.5, 0.5, 0.5, 0.5],
    ]);
  });
});

describe('generateMixedTiles', () => {
  test('two squares on a square puzzle: both cuts cost the same and side by side is tried first', () => {
    expect(generateMixedTiles(squares(2), 18, 18).map(rect)).toEqual([[0, 0, 0.5, 1], [0.5, 0, 0.5, 1]]);
  });

  test('the cheapest cut wins at every level: a tall and two wide photos', () => {
    // Top level: stacking two photos over one costs ln 4.5 + ln 2 + 0, less than
    // any other cut. In the top part both cuts cost ln 9; side by side wins the tie.
    const photos = [
      { id: 'tall', width: 1000, height: 3000 },
      { id: 'wide1', width: 3000, height: 1000 },
      { id: 'wide2', width: 3000, height: 1000 },
    ];
    const slots = generateMixedTiles(photos, 18, 18);
    expect(slots.map((s) => s.assetId)).toEqual(['tall', 'wide1', 'wide2']);
    const close = (r: number[]) => r.map((v) => expect.closeTo(v, 12));
    expect(slots.map(rect)).toEqual([close([0, 0, 0.5, 2 / 3]), close([0.5, 0, 0.5, 2 / 3]), close([0, 2 / 3, 1, 1 / 3])]);
  });

  // With eight photos the first cut holds 2 to 6 of them. One thin photo at
  // an end would be cheapest cut off alone (k = 1 or 7), which is out of range.
  test.each([
    ['at the start', [0, 1], [[0, 0, 0.25, 0.5], [0, 0.5, 0.25, 0.5]]],
    ['at the end', [6, 7], [[0.75, 0, 0.25, 0.5], [0.75, 0.5, 0.25, 0.5]]],
  ])('the split count keeps to its range: a thin photo %s', (where, indices, expected) => {
    const photos = squares(7);
    const thin = { id: 'thin', width: 1000, height: 6000 };
    if (where === 'at the start') photos.unshift(thin);
    else photos.push(thin);
    const slots = generateMixedTiles(photos, 18, 18);
    expect(indices.map((i) => rect(slots[i]))).toEqual(expected);
  });

  test('any photo list gives an exact tiling in photo order', () => {
    const photos = Array.from({ length: 23 }, (_, i) => ({ id: `p${i}`, width: 400 + ((i * 977) % 3000), height: 400 + ((i * 631) % 3000) }));
    const slots = generateMixedTiles(photos, 70, 50);
    expect(slots.map((s) => s.assetId)).toEqual(photos.map((p) => p.id));
    expect(slots.reduce((sum, s) => sum + s.w * s.h, 0)).toBeCloseTo(1, 12);
    for (const [i, a] of slots.entries()) {
      for (const b of slots.slice(i + 1)) {
        const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
        const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
        expect(ox > 1e-9 && oy > 1e-9).toBe(false);
      }
    }
  });
});

// The core computes the same cells for the command-line tool; these cases and
// digests are checked there too, so the two cannot drift apart unnoticed.
describe('generators shared with the core', () => {
  const shapes = (photos: number[][]) => photos.map(([width, height]) => ({ width, height }));

  test.each(table.cases)('$name', (c) => {
    const photos = shapes(c.photos);
    expect(gridRects(photos, c.widthCm, c.heightCm).map(rect)).toEqual(c.grid);
    expect(mixedTileRects(photos, c.widthCm, c.heightCm).map(rect)).toEqual(c.mixed);
  });

  test('random inputs give the recorded cells to the last bit', () => {
    const { seed, count, digests } = table.random;
    expect(randomGeneratorInputs(seed, count).map(generatorDigest)).toEqual(digests);
  });
});
