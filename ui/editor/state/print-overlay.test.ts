import { describe, expect, it } from 'vitest';
import type { Asset, Layout, Slot } from '../../layout';
import { pieceTints, printBadges, safeMargins } from './print-overlay';

const slot = (id: string, assetId: string | null, x: number, w: number, zoom = 1): Slot => ({
  id, assetId, x, y: 0, w, h: 1, rotation: 0, zoom, panX: 0, panY: 0, locked: false,
});
const asset = (id: string, width: number, height: number): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width, height });

describe('print marks on the layout canvas', () => {
  // 40 x 20 cm without a border on a 2400 x 1200 raster: 60 px per cm.
  const layout: Layout = {
    id: 'L', name: 'L', pieces: 200, widthCm: 40, heightCm: 20, borderMm: 0, borderColor: '#ffffff',
    slots: [slot('sharp', 'big', 0, 0.5), slot('soft', 'small', 0.5, 0.25), slot('blurred', 'small', 0.75, 0.25, 2)],
  };
  const assets = [asset('big', 6000, 6000), asset('small', 1000, 1000)];

  it('badges only the slots below 150 DPI, worst first, in the corner of their picture area', () => {
    // small over 10 x 20 cm: 1000 px across 20 cm is 127 DPI, 63.5 at zoom 2.
    expect(printBadges(layout, assets, 2400, 1200)).toEqual([
      { slotId: 'blurred', area: { x0: 1800, y0: 0, x1: 2400, y1: 1200 }, label: '64 DPI', quality: 'poor' },
      { slotId: 'soft', area: { x0: 1200, y0: 0, x1: 1800, y1: 1200 }, label: '127 DPI', quality: 'low' },
    ]);
  });

  it('tints flagged pieces on the grid the core measured', () => {
    const tints = pieceTints({ columns: 4, rows: 2, flat: [0], lookAlike: [6], flatShare: 0.125, lookAlikeShare: 0.125 }, 2400, 1200);
    expect(tints).toEqual([
      { x0: 0, y0: 0, x1: 600, y1: 600, kind: 'flat' },
      { x0: 1200, y0: 600, x1: 1800, y1: 1200, kind: 'lookAlike' },
    ]);
  });

  it('puts the safe line 3 mm inside the cut line on both axes', () => {
    expect(safeMargins(layout, 2400, 1200)).toEqual({
      cut: { x0: 0, y0: 0, x1: 2400, y1: 1200 },
      safe: { x0: 18, y0: 18, x1: 2382, y1: 1182 },
    });
  });
});
