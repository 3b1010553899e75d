// The labels of slots that show no photo ("Empty slot", "Photo missing:
// {name}", "Photo cannot be read: {name}"), their rules apart from drawing them.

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

/** A photo whose preview could not be made: its name, and whether its file is gone or unreadable. */
export interface UnshownPhoto {
  name: string;
  missing: boolean;
}

export interface Label {
  text: string;
  /** The slot names a photo that cannot be shown. */
  missing: boolean;
  /** The picture area the label is centred in. */
  area: PixelRect;
  /** Parts of the area covered by slots stacked above, where the label must not show. */
  cuts: PixelRect[];
}

/** The labels of the empty slots of `layout` on a `width` x `height` canvas,
 * and of slots whose photo is in `unshown` (by id), in list order. */
export function emptySlotLabels(
  layout: Layout,
  width: number,
  height: number,
  f: number,
  unshown: ReadonlyMap<string, UnshownPhoto> = new Map(),
): Label[] {
  const rects = layout.slots.map((s) => slotPixelRect(layout, s, width, height));
  const labels: Label[] = [];
  layout.slots.forEach((slot, i) => {
    const photo = slot.assetId == null ? undefined : unshown.get(slot.assetId);
    if (slot.assetId != null && photo === undefined) return;
    const px = rects[i];
    if (!labelFits(px.right - px.left, px.bottom - px.top, f)) return;
    const area = { x0: px.left, y0: px.top, x1: px.right, y1: px.bottom };
    const cuts: PixelRect[] = [];
    for (let j = i + 1; j < rects.length; j++) {
      const cut = intersect(rects[j], area);
      if (cut) cuts.push(cut);
    }
    labels.push({ text: photo === undefined ? EMPTY_SLOT_LABEL : unshownLabel(photo), missing: photo !== undefined, area, cuts });
  });
  return labels;
}

export function unshownLabel({ name, missing }: UnshownPhoto): string {
  return missing ? `Photo missing: ${name}` : `Photo cannot be read: ${name}`;
}
