// The selected slot's photo at close zoom. The layout canvas has 2400 pixels
// across and its photos come from 512-pixel previews, so at 200 or 400 % the
// photo a user judges for focus is a blur. A canvas of the picture area's
// own screen size lies over it instead, drawn from the photo's 2048-pixel
// rendition, while the zoom shows more of the photo than its preview holds.

import { placePhoto, slotPixelRect, type Asset, type Layout, type Slot } from '../../layout';
import type { Preview } from '../state/previews';
import { renderPhoto } from './draw';
import { canvasSize, type Size } from './size';

/** Past this many screen pixels per preview pixel the preview shows as soft. */
const SOFT = 1.25;
/** A rendition's pixels are not worth more canvas than this along a side. */
const MAX_SIDE = 4096;

export interface DetailPlace {
  /** The picture area in percent of the layout canvas, for the element's box. */
  left: number;
  top: number;
  width: number;
  height: number;
  /** Screen pixels per canvas pixel. */
  scale: number;
  /** The picture area in canvas pixels. */
  iw: number;
  ih: number;
}

/** Where the selected slot's picture area lies, or null when it cannot hold a
 * photo drawn over the canvas: empty, of no size, or partly under later slots. */
export function detailPlace(layout: Layout, slot: Slot, shown: Size, pixelRatio: number): DetailPlace | null {
  const { width, height } = canvasSize(layout);
  const px = slotPixelRect(layout, slot, width, height);
  const iw = px.right - px.left;
  const ih = px.bottom - px.top;
  if (iw <= 0 || ih <= 0 || width <= 0) return null;
  const index = layout.slots.indexOf(slot);
  for (const later of layout.slots.slice(index + 1)) {
    const o = slotPixelRect(layout, later, width, height);
    if (o.x0 < px.right && o.x1 > px.left && o.y0 < px.bottom && o.y1 > px.top) return null;
  }
  return {
    left: (px.left / width) * 100, top: (px.top / height) * 100,
    width: (iw / width) * 100, height: (ih / height) * 100,
    scale: (shown.width / width) * pixelRatio, iw, ih,
  };
}

/** Screen pixels per photo pixel of `asset` as the slot shows it. */
function screenPerPhotoPixel(place: DetailPlace, slot: Slot, asset: Asset): number {
  return placePhoto(slot, asset, place.iw, place.ih).scale * place.scale;
}

/** Whether the zoom shows more of the photo than `preview` holds, and the
 * photo itself has more to show. */
export function wantsDetail(place: DetailPlace, slot: Slot, asset: Asset, preview: Preview): boolean {
  const previewLong = Math.max(preview.image.width, preview.image.height);
  const photoLong = Math.max(asset.width, asset.height);
  if (photoLong <= previewLong * SOFT) return false;
  const perPreviewPixel = (screenPerPhotoPixel(place, slot, asset) * photoLong) / previewLong;
  return perPreviewPixel > SOFT;
}

/** The detail canvas's pixel size: the area's screen pixels, but no more
 * than one per rendition pixel, and within MAX_SIDE. */
export function detailSize(place: DetailPlace, slot: Slot, asset: Asset, rendition: Preview): Size {
  const perRenditionPixel = (screenPerPhotoPixel(place, slot, asset) * asset.width) / rendition.image.width;
  const k = place.scale * Math.min(1, 1 / perRenditionPixel);
  const fit = Math.min(1, MAX_SIDE / Math.max(place.iw * k, place.ih * k));
  return { width: Math.max(1, Math.round(place.iw * k * fit)), height: Math.max(1, Math.round(place.ih * k * fit)) };
}

/** Shows `rendition` over the picture area, or hides the detail canvas when `place` is null. */
export function drawDetail(detail: HTMLCanvasElement, place: DetailPlace | null, slot?: Slot, asset?: Asset, rendition?: Preview): void {
  if (!place || !slot || !asset || !rendition) {
    if (detail.style.display !== 'none') detail.style.display = 'none';
    return;
  }
  const { width, height } = detailSize(place, slot, asset, rendition);
  renderPhoto(detail, slot, asset, rendition.image, width, height);
  Object.assign(detail.style, {
    display: 'block', left: `${place.left}%`, top: `${place.top}%`, width: `${place.width}%`, height: `${place.height}%`,
  });
  detail.dataset.asset = asset.id;
}
