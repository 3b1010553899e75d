import type { Layout, Photo, Slot } from './types';

export interface SlotPixelRect {
  /** The slot's outer rectangle. */
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  /** The picture area inside the border; empty when right <= left or bottom <= top. */
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The slot's pixels in a raster of `width` x `height` whose proportions match
 * the puzzle. Touching slots each give up half a border, so the band between
 * them is one border wide, while the outer band is a full border wide.
 */
export function slotPixelRect(
  layout: Pick<Layout, 'widthCm' | 'borderMm'>,
  slot: Pick<Slot, 'x' | 'y' | 'w' | 'h'>,
  width: number,
  height: number,
): SlotPixelRect {
  const b = (layout.borderMm / (layout.widthCm * 10)) * width;
  // Math.round sends halves up, towards positive infinity.
  const x0 = Math.round(slot.x * width);
  const y0 = Math.round(slot.y * height);
  const x1 = Math.round((slot.x + slot.w) * width);
  const y1 = Math.round((slot.y + slot.h) * height);
  return {
    x0,
    y0,
    x1,
    y1,
    left: Math.ceil(Math.max(x0 + b / 2, b)),
    top: Math.ceil(Math.max(y0 + b / 2, b)),
    right: Math.floor(Math.min(x1 - b / 2, width - b)),
    bottom: Math.floor(Math.min(y1 - b / 2, height - b)),
  };
}

export interface PhotoPlacement {
  /** Clockwise rotation in radians on a y-down raster. */
  angle: number;
  /** Photo pixels to raster pixels. */
  scale: number;
  /** How far, in photo pixels, the photo may shift along its own axes. */
  panLimitX: number;
  panLimitY: number;
}

/**
 * The cover fit of a photo in a picture area of `areaWidth` x `areaHeight`
 * pixels. To draw: clip to the area, move to its centre, rotate by `angle`,
 * scale by `scale`, and draw the photo at (-pw/2 - panX * panLimitX,
 * -ph/2 - panY * panLimitY) with its full pixel size pw x ph.
 */
export function placePhoto(
  slot: Pick<Slot, 'rotation' | 'zoom'>,
  photo: Photo,
  areaWidth: number,
  areaHeight: number,
): PhotoPlacement {
  const angle = (slot.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(angle));
  const s = Math.abs(Math.sin(angle));
  // The picture area turned into the photo's own axes.
  const fw = areaWidth * c + areaHeight * s;
  const fh = areaWidth * s + areaHeight * c;
  const scale = Math.max(fw / photo.width, fh / photo.height) * Math.max(1, slot.zoom);
  return {
    angle,
    scale,
    panLimitX: Math.max(0, (photo.width - fw / scale) / 2),
    panLimitY: Math.max(0, (photo.height - fh / scale) / 2),
  };
}

/** Moves each slot to the position and size at the same index of `next`. */
export function assignGeometry(slots: Slot[], next: readonly { x: number; y: number; w: number; h: number }[]): void {
  slots.forEach((s, i) => {
    s.x = next[i].x;
    s.y = next[i].y;
    s.w = next[i].w;
    s.h = next[i].h;
  });
}
