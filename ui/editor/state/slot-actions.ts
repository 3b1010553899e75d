// What the Slot properties controls do to the selected slot.

import { ask } from '../bridge';
import {
  bringForward,
  chooseAspect,
  DELETE_SLOT_QUESTION,
  DELETE_SLOT_TITLE,
  deleteSlot,
  resizeByValue,
  sendBackward,
  SLOT_DELETED,
  splitSlot,
  splitStatus,
  SWAP_CANCELLED,
  SWAP_STARTED,
  type Asset,
  type Axis,
  type Slot,
} from '../../layout';
import {
  aspectChoice,
  clearSelection,
  currentLayout,
  project,
  resizeMode,
  selectSlot,
  selectedSlot,
  status,
  swapSourceSlotId,
  touch,
  usedInLayout,
} from './editor';
import { workspaceElements } from '../gestures/zoom';

function focusCanvasArea(): void {
  workspaceElements.area?.focus();
}

export function splitSelected(direction: 'right' | 'below'): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const added = splitSlot(currentLayout.value, slot, direction);
  touch();
  selectSlot(added.id);
  swapSourceSlotId.value = null;
  status.value = splitStatus(direction);
}

/** Run through runBusy. */
export async function deleteSelectedSlot(): Promise<void> {
  const slot = selectedSlot.value;
  if (!slot) return;
  const id = slot.id;
  if (!(await ask(DELETE_SLOT_QUESTION, { title: DELETE_SLOT_TITLE, kind: 'warning' }))) return;
  clearSelection();
  deleteSlot(currentLayout.value, id);
  touch();
  status.value = SLOT_DELETED;
  focusCanvasArea();
}

export function restackSelected(direction: 'backward' | 'forward'): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const layout = currentLayout.value;
  if (direction === 'backward' ? sendBackward(layout, slot.id) : bringForward(layout, slot.id)) touch();
}

export function toggleSwap(): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  if (swapSourceSlotId.value === null) {
    swapSourceSlotId.value = slot.id;
    status.value = SWAP_STARTED;
  } else {
    swapSourceSlotId.value = null;
    status.value = SWAP_CANCELLED;
  }
  focusCanvasArea();
}

export function chooseAspectSelected(choice: string): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const outcome = chooseAspect(currentLayout.value, slot, choice, project.value.assets, resizeMode.value);
  if ('error' in outcome) {
    status.value = outcome.error;
    return;
  }
  aspectChoice.value = outcome.aspectChoice;
  if (outcome.status !== undefined) status.value = outcome.status;
  touch();
}

export function resizeSelectedByValue(axis: Axis, entry: string): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const outcome = resizeByValue(currentLayout.value, slot, axis, entry, resizeMode.value);
  if (outcome.ignored) return;
  if (outcome.ok) aspectChoice.value = 'free';
  if (outcome.status !== undefined) status.value = outcome.status;
  touch();
}

/** "Left (%)" or "Top (%)" committed: Layer mode only, neighbours stay. */
export function commitPosition(axis: 'x' | 'y', entry: string): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const n = entry.trim() === '' ? 0 : Number(entry);
  if (!Number.isFinite(n)) return;
  const size = axis === 'x' ? slot.w : slot.h;
  slot[axis] = Math.min(1 - size, Math.max(0, n / 100));
  touch();
}

export function toggleLock(): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  slot.locked = !slot.locked;
  touch();
}

export type SliderField = 'zoom' | 'rotation' | 'panX' | 'panY';

export function setSlotValue(field: SliderField, value: number): void {
  const slot = selectedSlot.value;
  if (!slot || !Number.isFinite(value)) return;
  slot[field] = value;
  touch();
}

/** The photo Previous unused or Next unused would put into `slot`, or none. */
export function nextUnusedPhoto(
  assets: readonly Asset[],
  used: ReadonlySet<string>,
  slot: Slot,
  direction: 'previous' | 'next',
): Asset | undefined {
  const n = assets.length;
  if (n === 0) return undefined;
  const i = slot.assetId == null ? -1 : assets.findIndex((a) => a.id === slot.assetId);
  const step = direction === 'next' ? 1 : -1;
  let at = i < 0 ? (direction === 'next' ? 0 : n - 1) : i + step;
  for (let seen = 0; seen < n; seen++, at += step) {
    const asset = assets[((at % n) + n) % n];
    if (!used.has(asset.id)) return asset;
  }
  return undefined;
}

export function useUnusedPhoto(direction: 'previous' | 'next'): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const asset = nextUnusedPhoto(project.value.assets, usedInLayout.value, slot, direction);
  if (!asset) return;
  slot.assetId = asset.id;
  aspectChoice.value = 'free';
  touch();
}
