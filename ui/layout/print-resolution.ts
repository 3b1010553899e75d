import { placePhoto } from './geometry';
import type { Layout, Photo, Slot } from './types';

/** Below this a print shows soft detail to a close look. */
export const PRINT_DPI_LOW = 150;
/** Below this the softness shows at arm's length. */
export const PRINT_DPI_POOR = 100;

export type PrintQuality = 'good' | 'low' | 'poor';

/**
 * Photo pixels behind one inch of print in a slot at the layout's physical
 * size, or null when the slot has no picture area. The picture area is taken
 * in centimetres with no pixel rounding, so the figure belongs to the print
 * and not to any raster. The cover fit scales both axes alike, so the axis
 * that binds the fit is already the worse one, rotation and zoom included;
 * panning moves the crop but never its scale.
 */
export function slotPrintDpi(
  layout: Pick<Layout, 'widthCm' | 'heightCm' | 'borderMm'>,
  slot: Pick<Slot, 'x' | 'y' | 'w' | 'h' | 'rotation' | 'zoom'>,
  photo: Photo,
): number | null {
  const b = layout.borderMm / 10;
  const left = Math.max(slot.x * layout.widthCm + b / 2, b);
  const right = Math.min((slot.x + slot.w) * layout.widthCm - b / 2, layout.widthCm - b);
  const top = Math.max(slot.y * layout.heightCm + b / 2, b);
  const bottom = Math.min((slot.y + slot.h) * layout.heightCm - b / 2, layout.heightCm - b);
  if (!(right > left && bottom > top) || photo.width <= 0 || photo.height <= 0) return null;
  // placePhoto's scale is then centimetres of print per photo pixel.
  const { scale } = placePhoto(slot, photo, right - left, bottom - top);
  return 2.54 / scale;
}

/** The warning level of a figure as it is shown, a whole number of DPI. */
export function printQuality(dpi: number): PrintQuality {
  const shown = Math.round(dpi);
  if (shown < PRINT_DPI_POOR) return 'poor';
  if (shown < PRINT_DPI_LOW) return 'low';
  return 'good';
}

export interface SlotPrintResolution {
  slotId: string;
  /** Index in the layout's slot list. */
  index: number;
  dpi: number;
  quality: PrintQuality;
}

/** Every slot with a photo and a picture area, worst first; ties keep slot order. */
export function layoutPrintResolutions(
  layout: Pick<Layout, 'widthCm' | 'heightCm' | 'borderMm' | 'slots'>,
  photos: readonly (Photo & { id: string })[],
): SlotPrintResolution[] {
  const byId = new Map(photos.map((p) => [p.id, p]));
  const out: SlotPrintResolution[] = [];
  layout.slots.forEach((slot, index) => {
    const photo = slot.assetId == null ? undefined : byId.get(slot.assetId);
    if (!photo) return;
    const dpi = slotPrintDpi(layout, slot, photo);
    if (dpi !== null) out.push({ slotId: slot.id, index, dpi, quality: printQuality(dpi) });
  });
  return out.sort((a, b) => a.dpi - b.dpi || a.index - b.index);
}
