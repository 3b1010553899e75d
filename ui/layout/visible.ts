import { placePhoto } from './geometry';
import type { Photo, Slot } from './types';

/**
 * The share of the photo's area that a picture area of `areaWidth` x
 * `areaHeight` pixels shows, 0 to 1. The cover fit keeps the turned picture
 * area inside the photo, and turning keeps areas, so the share is the picture
 * area measured in photo pixels over the photo's own area.
 */
export function visibleShare(slot: Pick<Slot, 'rotation' | 'zoom'>, photo: Photo, areaWidth: number, areaHeight: number): number {
  if (areaWidth <= 0 || areaHeight <= 0) return 0;
  const { scale } = placePhoto(slot, photo, areaWidth, areaHeight);
  return Math.min(1, (areaWidth * areaHeight) / (scale * scale) / (photo.width * photo.height));
}
