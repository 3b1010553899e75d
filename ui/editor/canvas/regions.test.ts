import { describe, expect, it } from 'vitest';
import { mergeRegions } from './regions';

const r = (x0: number, y0: number, x1: number, y1: number) => ({ x0, y0, x1, y1 });

describe('dirty regions', () => {
  it.each([
    ['nothing', [], []],
    ['one inside', [r(10, 10, 20, 20)], [r(10, 10, 20, 20)]],
    ['clipped to the canvas', [r(-5, -5, 20, 2000)], [r(0, 0, 20, 1000)]],
    ['outside the canvas', [r(1000, 0, 1100, 10), r(0, -10, 10, 0)], []],
    ['apart', [r(0, 0, 10, 10), r(50, 50, 60, 60)], [r(0, 0, 10, 10), r(50, 50, 60, 60)]],
    ['overlapping', [r(0, 0, 10, 10), r(5, 5, 20, 20)], [r(0, 0, 20, 20)]],
    ['touching', [r(0, 0, 10, 10), r(10, 0, 20, 10)], [r(0, 0, 20, 10)]],
    // The third joins the first two only once they are one.
    ['chained', [r(0, 0, 10, 10), r(30, 0, 40, 10), r(5, 0, 35, 5)], [r(0, 0, 40, 10)]],
    ['most of the canvas', [r(0, 0, 1000, 700)], [r(0, 0, 1000, 1000)]],
  ])('%s', (_, rects, merged) => {
    expect(mergeRegions(rects, 1000, 1000)).toEqual(merged);
  });

  it('keeps no two regions touching, however they arrive', () => {
    const rects = Array.from({ length: 20 }, (_, i) => r((i * 37) % 900, (i * 53) % 900, ((i * 37) % 900) + 40, ((i * 53) % 900) + 30));
    const merged = mergeRegions(rects, 1000, 1000);
    for (const a of merged) for (const b of merged) {
      if (a === b) continue;
      expect(a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1).toBe(true);
    }
    for (const q of rects) expect(merged.some((m) => m.x0 <= q.x0 && m.y0 <= q.y0 && m.x1 >= q.x1 && m.y1 >= q.y1)).toBe(true);
  });
});
