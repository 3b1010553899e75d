import {
  ASPECT_UPDATED,
  INVALID_DIMENSION,
  ORIGINAL_NEEDS_PHOTO,
  PHOTOS_SWAPPED,
  PUZZLE_SIZE_UPDATED,
  RESIZE_LIMITED,
  SWAP_NEEDS_OTHER_SLOT,
  SWAP_SOURCE_GONE,
} from './messages';
import { done, refused, type Outcome } from './outcome';
import { createEmptySlot, puzzleSizes } from './records';
import { resizeSlot, setSlotAspect } from './resize';
import type { Asset, Axis, Layout, ResizeMode, Slot } from './types';

/**
 * Halves the slot and puts a new empty slot in the freed half, directly after
 * it in the list. The split slot keeps its photo, crop and lock.
 */
export function splitSlot(layout: Layout, slot: Slot, direction: 'right' | 'below'): Slot {
  let added: Slot;
  if (direction === 'right') {
    slot.w /= 2;
    added = createEmptySlot(slot.x + slot.w, slot.y, slot.w, slot.h);
  } else {
    slot.h /= 2;
    added = createEmptySlot(slot.x, slot.y + slot.h, slot.w, slot.h);
  }
  const index = layout.slots.indexOf(slot);
  layout.slots.splice(index < 0 ? layout.slots.length : index + 1, 0, added);
  return added;
}

/** Removes the slot with this id; its photo stays in the project. */
export function deleteSlot(layout: Layout, slotId: string): boolean {
  const index = layout.slots.findIndex((s) => s.id === slotId);
  if (index < 0) return false;
  layout.slots.splice(index, 1);
  return true;
}

function moveInStack(layout: Layout, slotId: string, step: -1 | 1): boolean {
  const index = layout.slots.findIndex((s) => s.id === slotId);
  const other = index + step;
  if (index < 0 || other < 0 || other >= layout.slots.length) return false;
  [layout.slots[index], layout.slots[other]] = [layout.slots[other], layout.slots[index]];
  return true;
}

/** Trades places with the previous slot of the stack; nothing at the bottom. */
export function sendBackward(layout: Layout, slotId: string): boolean {
  return moveInStack(layout, slotId, -1);
}

/** Trades places with the next slot of the stack; nothing at the top. */
export function bringForward(layout: Layout, slotId: string): boolean {
  return moveInStack(layout, slotId, 1);
}

/** Exchanges the photos with their crop, zoom and rotation; frames and locks stay. */
export function swapPhotos(a: Slot, b: Slot): void {
  const photo = (s: Slot) => ({ assetId: s.assetId ?? null, zoom: s.zoom, rotation: s.rotation, panX: s.panX, panY: s.panY });
  const fromA = photo(a);
  Object.assign(a, photo(b));
  Object.assign(b, fromA);
}

/**
 * Completes a pending swap from the slot `sourceId` onto the slot `targetId`;
 * answers the id of the slot to select. Refused with SWAP_NEEDS_OTHER_SLOT
 * while the swap still waits for another slot.
 */
export function completeSwap(layout: Layout, sourceId: string, targetId: string | null | undefined): Outcome<string> {
  const target = layout.slots.find((s) => s.id === targetId);
  if (!target || target.id === sourceId) return refused(SWAP_NEEDS_OTHER_SLOT);
  const source = layout.slots.find((s) => s.id === sourceId);
  if (!source) return refused(SWAP_SOURCE_GONE);
  swapPhotos(source, target);
  return done(target.id, PHOTOS_SWAPPED);
}

/** Values of the Aspect ratio select, in order, with their labels. */
export const aspectChoices: readonly { label: string; value: string }[] = Object.freeze([
  { label: 'Current', value: 'free' },
  { label: 'Original', value: 'original' },
  { label: '1:1', value: '1' },
  { label: '4:3', value: '1.3333333333' },
  { label: '3:4', value: '0.75' },
  { label: '3:2', value: '1.5' },
  { label: '2:3', value: '0.6666666667' },
  { label: '16:9', value: '1.7777777778' },
]);

/**
 * Applies a value of the Aspect ratio select to the slot; answers the value
 * the select shows now. When refused the select keeps its previous value
 * and nothing has changed.
 */
export function chooseAspect(
  layout: Layout,
  slot: Slot,
  choice: string,
  assets: readonly Asset[],
  mode: ResizeMode,
): Outcome<string> {
  if (choice === 'free') return done('free');
  let ratio: number;
  if (choice === 'original') {
    const asset = slot.assetId == null ? undefined : assets.find((a) => a.id === slot.assetId);
    if (!asset) return refused(ORIGINAL_NEEDS_PHOTO);
    ratio = asset.width / asset.height;
  } else {
    ratio = Number(choice);
  }
  const message = setSlotAspect(slot, layout.slots, ratio, layout.widthCm, layout.heightCm, mode);
  return message === undefined ? done(choice, ASPECT_UPDATED) : refused(message);
}

/**
 * Whether a successful resize fell short of the request by more than 1e-4,
 * which the status line reports as RESIZE_LIMITED.
 */
export function isResizeLimited(slot: Slot, axis: Axis, requested: number): boolean {
  return Math.abs((axis === 'w' ? slot.w : slot.h) - requested) > 1e-4;
}

/**
 * Width (%) or Height (%) typed into the Dimensions fields. An empty entry
 * asks for the smallest size. Answers whether the slot was resized: an entry
 * that is not a number leaves everything, the field included, as it was.
 */
export function resizeByValue(layout: Layout, slot: Slot, axis: Axis, entry: string, mode: ResizeMode): Outcome<boolean> {
  const percent = entry.trim() === '' ? 0 : Number(entry);
  if (!Number.isFinite(percent)) return done(false);
  const wanted = percent / 100;
  const message = resizeSlot(slot, layout.slots, axis, wanted, mode);
  if (message !== undefined) return refused(message);
  return done(true, isResizeLimited(slot, axis, wanted) ? RESIZE_LIMITED : undefined);
}

export function unlockAllSlots(layout: Layout): void {
  for (const s of layout.slots) s.locked = false;
}

/** A refusal naming the layout's locked slots, which block the change. */
const blockedBy = (layout: Layout): Outcome<never> => ({
  ok: false,
  error: 'locked',
  lockedBy: layout.slots.filter((s) => s.locked).map((s) => s.id),
});

/**
 * The Puzzle size select: 0 is "Custom", else a preset in the layout's current
 * orientation. Refused, naming the locked slots, when a locked slot would
 * change shape.
 */
export function choosePuzzleSize(layout: Layout, pieces: number): Outcome {
  if (pieces === 0) {
    layout.pieces = 0;
    return done();
  }
  const size = puzzleSizes.find((p) => p.pieces === pieces);
  if (!size) return done();
  const portrait = layout.widthCm < layout.heightCm;
  const widthCm = portrait ? size.heightCm : size.widthCm;
  const heightCm = portrait ? size.widthCm : size.heightCm;
  if (layout.slots.some((s) => s.locked) && widthCm / heightCm !== layout.widthCm / layout.heightCm) {
    return blockedBy(layout);
  }
  layout.pieces = size.pieces;
  layout.widthCm = widthCm;
  layout.heightCm = heightCm;
  return done();
}

/**
 * A typed custom width or height in centimetres, from 1 to 200. Refused,
 * naming the locked slots, when a locked slot would change shape.
 */
export function setCustomDimension(layout: Layout, key: 'widthCm' | 'heightCm', value: number): Outcome {
  if (!Number.isFinite(value) || value < 1 || value > 200) return refused(INVALID_DIMENSION);
  if (value !== layout[key] && layout.slots.some((s) => s.locked)) return blockedBy(layout);
  layout[key] = value;
  return done(undefined, PUZZLE_SIZE_UPDATED);
}

/** Exchanges width and height; refused while a locked slot would change shape. */
export function swapOrientation(layout: Layout): Outcome {
  if (layout.widthCm !== layout.heightCm && layout.slots.some((s) => s.locked)) return blockedBy(layout);
  [layout.widthCm, layout.heightCm] = [layout.heightCm, layout.widthCm];
  return done();
}
