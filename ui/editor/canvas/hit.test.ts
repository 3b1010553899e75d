import { describe, expect, it } from 'vitest';
import { slotAt } from '../../layout/test-fixtures';
import { handleAtPointIn, slotAtPointIn } from './hit';

// A canvas shown at 1000 × 500 CSS pixels, 100 px from the left and 50 from the top.
const rect = { left: 100, top: 50, width: 1000, height: 500 };
const client = (u: number, v: number) => [rect.left + u * rect.width, rect.top + v * rect.height] as const;

describe('slot under a point', () => {
  const slots = [
    slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }),
    slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 }),
    // Overlaps the other two; later in the list, so drawn on top and found first.
    slotAt('c', { x: 0.4, y: 0.4, w: 0.2, h: 0.2 }),
  ];
  it.each([
    [0.1, 0.5, 'a'],
    [0.9, 0.5, 'b'],
    [0.5, 0.5, 'c'],
    [0.4, 0.4, 'c'],
    [0.6, 0.6, 'c'],
    // The shared edge belongs to the later slot; the outer edges are inside.
    [0.5, 0.1, 'b'],
    [0, 0, 'a'],
    [1, 1, 'b'],
    [-0.001, 0.5, null],
    [1.001, 0.5, null],
    [0.5, 1.01, null],
  ])('at %s, %s: %s', (u, v, id) => {
    expect(slotAtPointIn(rect, slots, ...client(u, v))?.id ?? null).toBe(id);
  });

  it('finds nothing on a canvas with no size', () => {
    expect(slotAtPointIn({ left: 0, top: 0, width: 0, height: 0 }, slots, 0, 0)).toBeNull();
  });
});

describe('handle under a point', () => {
  // Handles at left (300, 250), right (700, 250), top (500, 150), bottom (500, 350) in client pixels.
  const slot = slotAt('s', { x: 0.2, y: 0.2, w: 0.4, h: 0.4 });
  it.each([
    [300, 250, 'left'],
    [309, 259, 'left'],
    [291, 241, 'left'],
    [310, 250, null],
    [300, 260, null],
    [700, 250, 'right'],
    [500, 150, 'top'],
    [505, 356, 'bottom'],
    [500, 250, null],
  ])('at %s, %s: %s', (x, y, handle) => {
    expect(handleAtPointIn(rect, { x, y }, slot)).toBe(handle);
  });

  it('tests left, right, top, bottom in that order where handles of a tiny slot overlap', () => {
    const tiny = slotAt('t', { x: 0.5, y: 0.5, w: 0.004, h: 0.008 });
    // A 4 × 4 pixel slot at (600, 300): every handle reaches its centre.
    expect(handleAtPointIn(rect, { x: 602, y: 302 }, tiny)).toBe('left');
    expect(handleAtPointIn(rect, { x: 612, y: 302 }, tiny)).toBe('right');
    expect(handleAtPointIn(rect, { x: 602, y: 291 }, tiny)).toBe('top');
    expect(handleAtPointIn(rect, { x: 602, y: 313 }, tiny)).toBe('bottom');
  });

  it('wins over a different slot lying under the same point', () => {
    const selected = slotAt('s', { x: 0, y: 0, w: 0.5, h: 1 });
    const above = slotAt('o', { x: 0.5, y: 0, w: 0.5, h: 1 });
    const [x, y] = client(0.5 + 5 / rect.width, 0.5);
    expect(slotAtPointIn(rect, [selected, above], x, y)?.id).toBe('o');
    expect(handleAtPointIn(rect, { x, y }, selected)).toBe('right');
  });
});
