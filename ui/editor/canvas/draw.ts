// Drawing the layout canvas. The pixels are those of painting every slot in
// order onto the border colour; to keep drags smooth on large layouts, each
// slot's photo is rendered once into a bitmap of its picture area (placed,
// rotated and cut to that area), and a redraw repaints only the regions where
// a slot's drawing changed, by filling and copying whole-pixel rectangles.

import { placePhoto, slotPixelRect, type Asset, type Layout, type Slot } from '../../layout';
import { type Preview } from '../state/previews';
import { intersect, mergeRegions, type PixelRect } from './regions';
import { canvasSize } from './size';

export const EMPTY_SLOT_FILL = '#e2e3dc';

type Surface = HTMLCanvasElement | OffscreenCanvas;
type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Image = Preview['image'];

/** What one slot paints, enough to tell whether its pixels changed. */
interface SlotPaint {
  outer: PixelRect;
  picture: PixelRect | null;
  /** "" for border colour only, "empty" for the grey fill, else the photo bitmap's key. */
  content: string;
  bitmap: Surface | null;
}

interface PhotoBitmap {
  key: string;
  surface: Surface;
}

interface CanvasMemo {
  width: number;
  height: number;
  border: string;
  paints: SlotPaint[];
  /** By slot id: the photo as last rendered for that slot. */
  bitmaps: Map<string, PhotoBitmap>;
}

const memos = new WeakMap<Surface, CanvasMemo>();

const imageIds = new WeakMap<object, number>();
let nextImageId = 1;
function imageId(image: Image): number {
  let id = imageIds.get(image);
  if (id === undefined) {
    id = nextImageId++;
    imageIds.set(image, id);
  }
  return id;
}

function newSurface(width: number, height: number): Surface {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context(surface: Surface, opaque = false): Context {
  const ctx = surface.getContext('2d', { alpha: !opaque }) as Context | null;
  if (!ctx) throw new Error('The canvas cannot be drawn on.');
  return ctx;
}

/** The photo placed in a picture area of its own size, so the area's bounds do the clipping. */
export function renderPhoto(surface: Surface, slot: Slot, asset: Asset, image: Image, iw: number, ih: number): void {
  if (surface.width !== iw || surface.height !== ih) {
    surface.width = iw;
    surface.height = ih;
  } else {
    context(surface).clearRect(0, 0, iw, ih);
  }
  const ctx = context(surface);
  const place = placePhoto(slot, asset, iw, ih);
  ctx.save();
  ctx.translate(iw / 2, ih / 2);
  ctx.rotate(place.angle);
  ctx.scale(place.scale, place.scale);
  const pw = asset.width;
  const ph = asset.height;
  ctx.drawImage(image, -pw / 2 - slot.panX * place.panLimitX, -ph / 2 - slot.panY * place.panLimitY, pw, ph);
  ctx.restore();
}

function samePaint(a: SlotPaint | undefined, b: SlotPaint): boolean {
  if (!a) return false;
  const r = (p: PixelRect | null, q: PixelRect | null) =>
    p === q || (!!p && !!q && p.x0 === q.x0 && p.y0 === q.y0 && p.x1 === q.x1 && p.y1 === q.y1);
  return r(a.outer, b.outer) && r(a.picture, b.picture) && a.content === b.content && a.bitmap === b.bitmap;
}

function paintRegion(ctx: Context, region: PixelRect, border: string, paints: readonly SlotPaint[]): void {
  const fill = (r: PixelRect, colour: string) => {
    ctx.fillStyle = colour;
    ctx.fillRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  };
  fill(region, border);
  for (const p of paints) {
    const outer = intersect(p.outer, region);
    if (!outer) continue;
    fill(outer, border);
    if (!p.picture || p.content === '') continue;
    const shown = intersect(p.picture, region);
    if (!shown) continue;
    if (p.bitmap) {
      const w = shown.x1 - shown.x0;
      const h = shown.y1 - shown.y0;
      ctx.drawImage(p.bitmap, shown.x0 - p.picture.x0, shown.y0 - p.picture.y0, w, h, shown.x0, shown.y0, w, h);
    } else fill(shown, EMPTY_SLOT_FILL);
  }
}

export interface DrawResult {
  /** Slots whose photo is on the canvas. */
  photos: number;
  /** Canvas pixels repainted by this call. */
  repainted: number;
}

/**
 * Draws `layout` onto `canvas` (resized to the layout's canvas size when it
 * differs): the border colour everywhere, then each slot in list order, its
 * outer rectangle in the border colour and its picture area holding the
 * empty-slot fill, its photo, or nothing while the photo is unknown or its
 * preview has not loaded.
 */
export function drawLayout(
  canvas: Surface,
  layout: Layout,
  assets: readonly Asset[],
  previews: ReadonlyMap<string, Preview>,
): DrawResult {
  const { width, height } = canvasSize(layout);
  let memo = memos.get(canvas);
  const resized = canvas.width !== width || canvas.height !== height;
  if (resized) {
    canvas.width = width;
    canvas.height = height;
  }
  if (!memo || resized || memo.border !== layout.borderColor || memo.width !== width || memo.height !== height) {
    memo = { width, height, border: layout.borderColor, paints: [], bitmaps: memo?.bitmaps ?? new Map() };
    memos.set(canvas, memo);
  }
  const full = memo.paints.length === 0;
  const byId = new Map(assets.map((a) => [a.id, a]));
  const bitmaps = new Map<string, PhotoBitmap>();
  let photos = 0;
  const paints = layout.slots.map((slot): SlotPaint => {
    const px = slotPixelRect(layout, slot, width, height);
    const outer = { x0: px.x0, y0: px.y0, x1: px.x1, y1: px.y1 };
    const iw = px.right - px.left;
    const ih = px.bottom - px.top;
    if (iw <= 0 || ih <= 0) return { outer, picture: null, content: '', bitmap: null };
    const picture = { x0: px.left, y0: px.top, x1: px.right, y1: px.bottom };
    if (slot.assetId == null) return { outer, picture, content: 'empty', bitmap: null };
    const asset = byId.get(slot.assetId);
    const preview = previews.get(slot.assetId);
    if (!asset || !preview) return { outer, picture, content: '', bitmap: null };
    const key = `${iw}x${ih} ${slot.rotation} ${slot.zoom} ${slot.panX} ${slot.panY} ${asset.width}x${asset.height} ${imageId(preview.image)}`;
    let bitmap = bitmaps.get(slot.id) ?? memo.bitmaps.get(slot.id);
    if (!bitmap || bitmap.key !== key) {
      // Slots sharing an id (a document validation refuses) must not share a bitmap.
      const surface = bitmap && !bitmaps.has(slot.id) ? bitmap.surface : newSurface(iw, ih);
      renderPhoto(surface, slot, asset, preview.image, iw, ih);
      bitmap = { key, surface };
    }
    bitmaps.set(slot.id, bitmap);
    photos++;
    return { outer, picture, content: key, bitmap: bitmap.surface };
  });

  let regions: PixelRect[];
  if (full) regions = [{ x0: 0, y0: 0, x1: width, y1: height }];
  else {
    const dirty: PixelRect[] = [];
    const count = Math.max(paints.length, memo.paints.length);
    for (let i = 0; i < count; i++) {
      const before = memo.paints[i];
      const after = paints[i];
      if (after && samePaint(before, after)) continue;
      if (before) dirty.push(before.outer);
      if (after) dirty.push(after.outer);
    }
    regions = mergeRegions(dirty, width, height);
  }
  // Every pixel of the layout is painted, so the web view may treat it as
  // opaque; the photo bitmaps keep their transparency for the border beneath.
  const ctx = context(canvas, true);
  let repainted = 0;
  for (const region of regions) {
    paintRegion(ctx, region, layout.borderColor, paints);
    repainted += (region.x1 - region.x0) * (region.y1 - region.y0);
  }
  memo.paints = paints;
  memo.bitmaps = bitmaps;
  // An empty layout has nothing to compare with next time: draw it whole then.
  if (paints.length === 0) memo.paints = [];
  return { photos, repainted };
}
