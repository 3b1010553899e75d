import { describe, expect, it } from 'vitest';
import table from '../../testdata/print-resolution-cases.json';
import { layoutPrintResolutions, printQuality, slotPrintDpi } from './print-resolution';
import type { Layout, Slot } from './types';

describe('print resolution of a slot', () => {
  it.each(table.cases)('$name', (c) => {
    const dpi = slotPrintDpi(c.layout, c.slot, c.photo);
    if (c.dpi === null) {
      expect(dpi).toBeNull();
      return;
    }
    expect(dpi).not.toBeNull();
    expect(dpi!).toBeCloseTo(c.dpi, 3);
    expect(printQuality(dpi!)).toBe(c.quality);
  });
});

describe('print resolutions of a layout', () => {
  const slot = (id: string, assetId: string | null, x: number, zoom: number): Slot => ({
    id, assetId, x, y: 0, w: 0.25, h: 1, rotation: 0, zoom, panX: 0, panY: 0, locked: false,
  });
  const layout = {
    widthCm: 40, heightCm: 20, borderMm: 0,
    slots: [slot('a', 'p', 0, 1), slot('b', null, 0.25, 1), slot('c', 'p', 0.5, 3), slot('d', 'gone', 0.75, 1), slot('e', 'p', 0.75, 3)],
  } satisfies Pick<Layout, 'widthCm' | 'heightCm' | 'borderMm' | 'slots'>;

  it('lists slots with a photo worst first, equal figures in slot order', () => {
    const rows = layoutPrintResolutions(layout, [{ id: 'p', width: 1000, height: 2000 }]);
    expect(rows.map((r) => r.slotId)).toEqual(['c', 'e', 'a']);
    expect(rows[2].dpi).toBeCloseTo(254, 6);
    expect(rows[0].quality).toBe('poor');
  });
});
