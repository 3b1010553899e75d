import { describe, expect, it } from 'vitest';
import { canvasSize, fittedSize } from './size';

describe('canvas size', () => {
  it.each([
    [49, 36, 2400, 1763],
    [18, 18, 2400, 2400],
    [36, 49, 1763, 2400],
    [70, 50, 2400, 1714],
    [200, 1, 2400, 12],
    [1, 200, 12, 2400],
  ])('a %s × %s cm layout has %s × %s pixels', (widthCm, heightCm, width, height) => {
    expect(canvasSize({ widthCm, heightCm })).toEqual({ width, height });
  });
});

describe('fitted display size', () => {
  it.each([
    // area, layout, zoom, shown
    [1000, 800, 49, 36, 1, 930, 683.27],
    [1000, 800, 18, 18, 1, 730, 730],
    [1000, 800, 36, 49, 1, 536.33, 730],
    [1000, 800, 49, 36, 2, 1860, 1366.53],
    [1000, 800, 18, 18, 0.25, 182.5, 182.5],
    // An area smaller than its padding still shows a canvas one pixel wide.
    [40, 40, 18, 18, 1, 1, 1],
    [40, 40, 18, 18, 3, 3, 3],
  ])('area %s × %s, layout %s × %s cm, zoom %s: %s × %s', (cw, ch, widthCm, heightCm, zoom, width, height) => {
    const size = fittedSize(cw, ch, { widthCm, heightCm }, zoom);
    expect(size.width).toBeCloseTo(width, 1);
    expect(size.height).toBeCloseTo(height, 1);
  });
});
