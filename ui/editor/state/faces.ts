// The faces the core found in each photo's preview, and the framing of
// photos the editor places: a photo put into a slot by Generate layout, Add
// to layout, a drop or Previous/Next unused gets the pan that keeps its faces
// (else its salient region) in view, now or when its faces arrive, unless the
// user has panned it since.

import { signal } from '@preact/signals';
import { imageFaces } from '../commands';
import { facesCut, framePan, placePhoto, slotPixelRect, visibleShare, type Asset, type Layout, type PhotoFaces, type Project, type Slot } from '../../layout';
import { canvasSize } from '../canvas/size';
import { edit, project, projectSnapshot } from './document';
import { history, recordSnapshot } from './history';

/** Faces by asset id. A photo whose faces could not be found has none here. */
export const photoFaces = signal<ReadonlyMap<string, PhotoFaces>>(new Map());

/** The pixel size of a slot's picture area on the layout canvas. */
export function pictureArea(layout: Pick<Layout, 'widthCm' | 'heightCm' | 'borderMm'>, slot: Pick<Slot, 'x' | 'y' | 'w' | 'h'>): [number, number] {
  const { width, height } = canvasSize(layout);
  const r = slotPixelRect(layout, slot, width, height);
  return [Math.max(0, r.right - r.left), Math.max(0, r.bottom - r.top)];
}

/** What Slot properties says about how the slot shows its photo. */
export interface SlotView {
  /** Share of the photo's area shown, 0 to 1. */
  visible: number;
  /** Faces not wholly shown; null while the photo's faces are not known. */
  cut: number | null;
}

export function slotView(layout: Layout, slot: Slot, asset: Asset, faces: PhotoFaces | undefined): SlotView {
  const [w, h] = pictureArea(layout, slot);
  return { visible: visibleShare(slot, asset, w, h), cut: faces ? facesCut(slot, asset, w, h, faces.faces) : null };
}

/** Whether the canvas overlay outlines the selected photo's faces. */
export const showFaceBoxes = signal(false);

export interface FaceMark {
  /** The face box's corners on the layout canvas, in canvas pixels. */
  corners: [number, number][];
  /** The picture area it is clipped to. */
  clip: { x: number; y: number; w: number; h: number };
  cut: boolean;
}

/** The outlines of the selected slot's faces on a `width` x `height` canvas, while shown. */
export function faceMarks(layout: Layout, slotId: string | null, assets: readonly Asset[], width: number, height: number): FaceMark[] {
  if (!showFaceBoxes.value || slotId === null) return [];
  const slot = layout.slots.find((s) => s.id === slotId);
  const asset = slot?.assetId == null ? undefined : assets.find((a) => a.id === slot.assetId);
  const faces = asset ? photoFaces.value.get(asset.id) : undefined;
  if (!slot || !asset || !faces) return [];
  const r = slotPixelRect(layout, slot, width, height);
  const aw = r.right - r.left;
  const ah = r.bottom - r.top;
  if (aw <= 0 || ah <= 0) return [];
  const { angle, scale, panLimitX, panLimitY } = placePhoto(slot, asset, aw, ah);
  const cx = asset.width / 2 + slot.panX * panLimitX;
  const cy = asset.height / 2 + slot.panY * panLimitY;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const toCanvas = (px: number, py: number): [number, number] => {
    const dx = (px - cx) * scale;
    const dy = (py - cy) * scale;
    return [r.left + aw / 2 + dx * cos - dy * sin, r.top + ah / 2 + dx * sin + dy * cos];
  };
  return faces.faces.map((f) => {
    const x0 = f.x * asset.width;
    const x1 = (f.x + f.w) * asset.width;
    const y0 = f.y * asset.height;
    const y1 = (f.y + f.h) * asset.height;
    return {
      corners: [toCanvas(x0, y0), toCanvas(x1, y0), toCanvas(x1, y1), toCanvas(x0, y1)],
      clip: { x: r.left, y: r.top, w: aw, h: ah },
      cut: facesCut(slot, asset, aw, ah, [f]) > 0,
    };
  });
}

/** Gives `slot` (a draft) the pan that frames `faces`. */
function frame(layout: Layout, slot: Slot, asset: Asset, faces: PhotoFaces): void {
  const [w, h] = pictureArea(layout, slot);
  const pan = framePan(slot, asset, w, h, faces);
  slot.panX = pan.panX;
  slot.panY = pan.panY;
}

// Slots whose pan the editor chose, by slot id, with the photo and the pan
// it gave them: a slot whose pan differs from this was panned by the user.
interface Placed {
  assetId: string;
  panX: number;
  panY: number;
}
const placed = new Map<string, Placed>();

function remember(slot: Slot): void {
  if (slot.assetId != null) placed.set(slot.id, { assetId: slot.assetId, panX: slot.panX, panY: slot.panY });
}

/** Whether the pan of `slot` is still the one the editor gave it (or the untouched centre). */
export function unmoved(slot: Pick<Slot, 'id' | 'panX' | 'panY'>): boolean {
  const p = placed.get(slot.id);
  if (p) return p.panX === slot.panX && p.panY === slot.panY;
  return slot.panX === 0 && slot.panY === 0;
}

/**
 * In a recipe, after photos were placed into the slots `ids` of `layout`
 * (drafts): frames the ones whose faces are known and marks the rest to be
 * framed when theirs arrive.
 */
export function framePlaced(layout: Layout, assets: readonly Asset[], ids: Iterable<string>): void {
  const wanted = new Set(ids);
  for (const slot of layout.slots) {
    if (!wanted.has(slot.id) || slot.assetId == null) continue;
    const asset = assets.find((a) => a.id === slot.assetId);
    const faces = photoFaces.peek().get(slot.assetId);
    if (asset && faces) frame(layout, slot, asset, faces);
    remember(slot);
  }
}

/** "Frame faces" on one slot (a draft); false when the photo's faces are not known. */
export function frameSlot(layout: Layout, slot: Slot, assets: readonly Asset[]): boolean {
  const asset = assets.find((a) => a.id === slot.assetId);
  const faces = slot.assetId == null ? undefined : photoFaces.peek().get(slot.assetId);
  if (!asset || !faces) return false;
  frame(layout, slot, asset, faces);
  remember(slot);
  return true;
}

/** Faces of `assetId` arrived: the placed slots still unmoved are framed. */
function framePending(assetId: string, faces: PhotoFaces): void {
  const before = project.peek();
  const waiting = (p: Project) =>
    p.layouts.some((l) => l.slots.some((s) => s.assetId === assetId && placed.get(s.id)?.assetId === assetId && unmoved(s)));
  if (!waiting(before)) return;
  const asset = before.assets.find((a) => a.id === assetId);
  if (!asset) return;
  // Whatever else changed is a step of its own first.
  recordSnapshot();
  edit((draft) => {
    for (const layout of draft.layouts) {
      for (const slot of layout.slots) {
        if (slot.assetId !== assetId || placed.get(slot.id)?.assetId !== assetId || !unmoved(slot)) continue;
        frame(layout, slot, asset, faces);
        remember(slot);
      }
    }
  });
  // The framing belongs to the placement that asked for it: it joins that
  // undo step instead of making one of its own.
  history.value.amend(projectSnapshot.peek());
}

/** Forgets the placements, for another project. Faces stay: an asset's id
 * is its content's digest, so they hold for the same photo anywhere. */
export function resetPlacements(): void {
  placed.clear();
}

// Detection runs beside the preview queue, a few photos at a time, so that
// previews keep arriving first.
const MAX_DETECTIONS = 2;
const queue: { path: string; asset: Asset }[] = [];
const asked = new Set<string>();
let running = 0;

/** Asks for the faces of `asset` once its preview exists. Failures leave it without faces. */
export function wantFaces(path: string, asset: Asset): void {
  if (photoFaces.peek().has(asset.id) || asked.has(asset.id)) return;
  asked.add(asset.id);
  queue.push({ path, asset });
  pump();
}

function pump(): void {
  while (running < MAX_DETECTIONS && queue.length > 0) {
    const { path, asset } = queue.shift()!;
    running++;
    imageFaces(path, asset.path, asset.width, asset.height)
      .then((faces) => {
        const next = new Map(photoFaces.peek());
        next.set(asset.id, faces);
        photoFaces.value = next;
        framePending(asset.id, faces);
      })
      .catch(() => {
        // Framing is a help, never a condition: the photo keeps its pan,
        // and the next load of its preview asks again.
        asked.delete(asset.id);
      })
      .finally(() => {
        running--;
        pump();
      });
  }
}
