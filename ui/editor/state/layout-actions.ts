// Layout settings and the generation controls: size, border and generating
// slots for the ticked photos.

import { ask } from '../bridge';
import {
  choosePuzzleSize,
  generateGrid,
  generateKeepShapes,
  generateMixedTiles,
  ORIENTATION_UPDATED,
  PUZZLE_SIZE_UPDATED,
  setCustomDimension,
  swapOrientation,
  unlockAllSlots,
  UNLOCKED_ALL,
} from '../../layout';
import { arrangement, report, status } from './activity';
import { clearLockedBlock, lockedWarning } from './locked-block';
import { project } from './document';
import { framePlaced } from './faces';
import { clearSelection, currentLayout, editShown, selectedAssetIds } from './selection';

/** A size change went through: the block's warning goes, and if it showed, `updated` says so. */
function sizeChanged(updated?: string): void {
  if (updated !== undefined && lockedWarning.peek() !== '') status.value = updated;
  clearLockedBlock();
}

export function choosePieces(pieces: number): void {
  if (report(editShown((layout) => choosePuzzleSize(layout, pieces)))) sizeChanged(pieces === 0 ? undefined : PUZZLE_SIZE_UPDATED);
}

export function commitCustomDimension(key: 'widthCm' | 'heightCm', entry: string): void {
  const value = entry.trim() === '' ? NaN : Number(entry);
  if (report(editShown((layout) => setCustomDimension(layout, key, value)))) clearLockedBlock();
}

export function swapShownOrientation(): void {
  if (report(editShown((layout) => swapOrientation(layout)))) sizeChanged(ORIENTATION_UPDATED);
}

export function unlockAll(): void {
  editShown((layout) => unlockAllSlots(layout));
  clearLockedBlock();
  status.value = UNLOCKED_ALL;
}

/** "Border (mm)" committed: limited to 0..100, empty counts as 0. */
export function commitBorderMm(entry: string): number {
  const n = entry.trim() === '' ? 0 : Number(entry);
  if (Number.isFinite(n)) {
    editShown((layout) => {
      layout.borderMm = Math.min(100, Math.max(0, n));
    });
  }
  return currentLayout.value.borderMm;
}

export function setBorderColor(color: string): void {
  editShown((layout) => {
    layout.borderColor = color;
  });
}

/** Run through runBusy. */
export async function generateLayout(): Promise<void> {
  const ticked = new Set(selectedAssetIds.value);
  const photos = project.value.assets.filter((a) => ticked.has(a.id));
  if (photos.length === 0) {
    status.value = 'Select at least one photo.';
    return;
  }
  const layout = currentLayout.value;
  if (layout.slots.length > 0) {
    const yes = await ask('Replace the current slots and their edits?', { title: 'Generate layout', kind: 'warning' });
    if (!yes) return;
  }
  const slots =
    arrangement.value === 'shapes'
      ? generateKeepShapes(photos, layout.widthCm, layout.heightCm, layout.borderMm)
      : (arrangement.value === 'grid' ? generateGrid : generateMixedTiles)(photos, layout.widthCm, layout.heightCm);
  editShown((shown, draft) => {
    shown.slots = slots;
    framePlaced(shown, draft.assets, slots.map((s) => s.id));
  });
  clearSelection();
  status.value = `Generated ${slots.length} photo slots.`;
}
