// The "Empty slot" label's rules, apart from drawing them.

import { slotPixelRect, type Layout } from '../../layout';
import { intersect, type PixelRect } from './regions';

export const EMPTY_SLOT_LABEL = 'Empty slot';
/** The label's size in CSS pixels; it is shown only where five times as wide and twice as high fit. */
export const LABEL_SIZE = 12;

/** Whether a picture area of `width` x `height` canvas pixels holds the label
 * at `f` canvas pixels per CSS pixel. */
export function labelFits(width: number, height: number, f: number): boolean {
  return width >= 5 * LABEL_SIZE * f && height >= 2 * LABEL_SIZE * f;
}

export interface Label {
  /** The picture area the label is centred in. */
  area: PixelRect;
  /** Parts of the area covered by slots stacked above, where the label must not show. */
  cuts: PixelRect[];
}

/** The labels of the empty slots of `layout` on a `width` x `height` canvas, in list order. */
export function emptySlotLabels(layout: Layout, width: number, height: number, f: number): Label[] {
  const rects = layout.slots.map((s) => slotPixelRect(layout, s, width, height));
  const labels: Label[] = [];
  layout.slots.forEach((slot, i) => {
    if (slot.assetId != null) return;
    const px = rects[i];
    if (!labelFits(px.right - px.left, px.bottom - px.top, f)) return;
    const area = { x0: px.left, y0: px.top, x1: px.right, y1: px.bottom };
    const cuts: PixelRect[] = [];
    for (let j = i + 1; j < rects.length; j++) {
      const cut = intersect(rects[j], area);
      if (cut) cuts.push(cut);
    }
    labels.push({ area, cuts });
  });
  return labels;
}
