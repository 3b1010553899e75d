import { describe, expect, it } from 'vitest';
import { createLayout } from '../../layout';
import { slotAt } from '../../layout/test-fixtures';
import { emptySlotLabels, labelFits } from './labels';

describe('label fit', () => {
  it.each([
    // picture area in canvas pixels, canvas pixels per CSS pixel
    [60, 24, 1, true],
    [59, 24, 1, false],
    [60, 23, 1, false],
    [150, 60, 2.5, true],
    [149, 60, 2.5, false],
    [150, 59, 2.5, false],
    [0, 0, 1, false],
  ])('%s × %s at f = %s: %s', (w, h, f, fits) => {
    expect(labelFits(w, h, f)).toBe(fits);
  });
});

describe('empty slot labels', () => {
  const layout = (slots: ReturnType<typeof slotAt>[]) => ({ ...createLayout(), slots });
  const photo = (s: ReturnType<typeof slotAt>) => ({ ...s, assetId: 'p' });

  it('labels a slot whose photo cannot be shown with the photo\'s name and why', () => {
    const labels = emptySlotLabels(
      layout([
        slotAt('a', { x: 0, y: 0, w: 0.5, h: 0.5 }),
        photo(slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 0.5 })),
        { ...slotAt('c', { x: 0, y: 0.5, w: 0.5, h: 0.5 }), assetId: 'q' },
        { ...slotAt('d', { x: 0.5, y: 0.5, w: 0.5, h: 0.5 }), assetId: 'shown' },
      ]),
      2400,
      2400,
      1,
      new Map([['p', { name: 'beach.jpg', missing: true }], ['q', { name: 'dune.jpg', missing: false }]]),
    );
    expect(labels.map((l) => [l.text, l.missing])).toEqual([
      ['Empty slot', false],
      ['Photo missing: beach.jpg', true],
      ['Photo cannot be read: dune.jpg', true],
    ]);
  });

  it('labels only empty slots with room, in list order', () => {
    const labels = emptySlotLabels(
      layout([
        slotAt('a', { x: 0, y: 0, w: 0.5, h: 0.5 }),
        photo(slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 0.5 })),
        // 48 canvas pixels wide on a 2400-pixel canvas: too narrow at f = 1.
        slotAt('c', { x: 0, y: 0.5, w: 0.02, h: 0.5 }),
        slotAt('d', { x: 0.5, y: 0.5, w: 0.5, h: 0.5 }),
      ]),
      2400,
      2400,
      1,
    );
    // The 2 mm border on 18 cm is 26.67 px: half inside, full along the outside.
    expect(labels.map((l) => l.area)).toEqual([
      { x0: 27, y0: 27, x1: 1186, y1: 1186 },
      { x0: 1214, y0: 1214, x1: 2373, y1: 2373 },
    ]);
    expect(labels.every((l) => l.cuts.length === 0)).toBe(true);
  });

  it('cuts out every later slot overlapping the area, by its rounded outer rectangle clipped to the area', () => {
    const labels = emptySlotLabels(
      layout([
        slotAt('a', { x: 0, y: 0, w: 1, h: 1 }),
        photo(slotAt('b', { x: 0.3, y: 0.3, w: 0.1, h: 0.1 })),
        photo(slotAt('c', { x: 0.9, y: 0.9, w: 0.1, h: 0.1 })),
      ]),
      1000,
      1000,
      1,
    );
    expect(labels).toHaveLength(1);
    expect(labels[0].cuts).toEqual([
      { x0: 300, y0: 300, x1: 400, y1: 400 },
      { x0: 900, y0: 900, x1: 988, y1: 988 },
    ]);
  });

  it('shows no label for a slot narrower than its border', () => {
    expect(emptySlotLabels(layout([slotAt('a', { x: 0.5, y: 0, w: 0.005, h: 1 })]), 2400, 2400, 0.1)).toEqual([]);
  });
});
