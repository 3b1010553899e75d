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
import { report, resizeMode, status } from './activity';
import { project } from './document';
import { framePlaced, frameSlot, photoFaces, unmoved } from './faces';
import {
  aspectChoice,
  clearSelection,
  editSelected,
  editShown,
  selectedSlot,
  selectSlot,
  swapSourceSlotId,
  usedInLayout,
} from './selection';
import { focusCanvasArea } from '../canvas/elements';

export function splitSelected(direction: 'right' | 'below'): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  let added = '';
  editSelected((draft, layout) => {
    added = splitSlot(layout, draft, direction).id;
  });
  selectSlot(added);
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
  editShown((layout) => deleteSlot(layout, id));
  status.value = SLOT_DELETED;
  focusCanvasArea();
}

export function restackSelected(direction: 'backward' | 'forward'): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  editShown((layout) => (direction === 'backward' ? sendBackward(layout, slot.id) : bringForward(layout, slot.id)));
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
  let outcome: ReturnType<typeof chooseAspect> | undefined;
  editSelected((draft, layout) => {
    outcome = chooseAspect(layout, draft, choice, project.peek().assets, resizeMode.value);
  });
  if (outcome && report(outcome)) aspectChoice.value = outcome.value;
}

export function resizeSelectedByValue(axis: Axis, entry: string): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  let outcome: ReturnType<typeof resizeByValue> | undefined;
  editSelected((draft, layout) => {
    outcome = resizeByValue(layout, draft, axis, entry, resizeMode.value);
  });
  if (!outcome || (outcome.ok && !outcome.value)) return;
  if (report(outcome)) aspectChoice.value = 'free';
}

/** "Left (%)" or "Top (%)" committed: Layer mode only, neighbours stay. */
export function commitPosition(axis: 'x' | 'y', entry: string): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  const n = entry.trim() === '' ? 0 : Number(entry);
  if (!Number.isFinite(n)) return;
  const size = axis === 'x' ? slot.w : slot.h;
  editSelected((draft) => {
    draft[axis] = Math.min(1 - size, Math.max(0, n / 100));
  });
}

export function toggleLock(): void {
  const slot = selectedSlot.value;
  if (!slot) return;
  editSelected((draft) => {
    draft.locked = !draft.locked;
  });
}

export type SliderField = 'zoom' | 'rotation' | 'panX' | 'panY';

export function setSlotValue(field: SliderField, value: number): void {
  const slot = selectedSlot.value;
  if (!slot || !Number.isFinite(value)) return;
  editSelected((draft) => {
    draft[field] = value;
  });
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
  editSelected((draft, layout, p) => {
    const untouched = unmoved(draft);
    draft.assetId = asset.id;
    if (untouched) framePlaced(layout, p.assets, [draft.id]);
  });
  aspectChoice.value = 'free';
}

export const FRAMED_FACES = 'Framed the faces.';
export const FRAMED_SALIENT = 'No faces found: framed the most striking part of the photo.';

/** "Frame faces": the selected slot's pan that keeps its photo's faces in view, as one step. */
export function frameSelectedFaces(): void {
  const slot = selectedSlot.value;
  if (!slot || slot.assetId == null) return;
  const faces = photoFaces.value.get(slot.assetId);
  if (!faces) return;
  editSelected((draft, layout, p) => {
    frameSlot(layout, draft, p.assets);
  });
  status.value = faces.faces.length > 0 ? FRAMED_FACES : FRAMED_SALIENT;
}
