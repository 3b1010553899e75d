// Layout settings and the generation controls: size, border and generating
// slots for the ticked photos.

import { ask } from '../bridge';
import {
  choosePuzzleSize,
  generateGrid,
  generateKeepShapes,
  generateMixedTiles,
  INVALID_DIMENSION,
  PUZZLE_SIZE_UPDATED,
  setCustomDimension,
  swapOrientation,
  unlockAllSlots,
  UNLOCKED_ALL,
} from '../../layout';
import { arrangement, lockedBlock, status, withLockedBlock } from './activity';
import { project } from './document';
import { framePlaced } from './faces';
import { clearSelection, currentLayout, editShown, selectedAssetIds } from './selection';

function report(text: string | undefined): void {
  if (text !== undefined) status.value = text;
}

export function choosePieces(pieces: number): void {
  report(withLockedBlock(() => editShown((layout) => choosePuzzleSize(layout, pieces, lockedBlock))));
}

export function commitCustomDimension(key: 'widthCm' | 'heightCm', entry: string): void {
  const value = entry.trim() === '' ? NaN : Number(entry);
  const outcome = withLockedBlock(() => editShown((layout) => setCustomDimension(layout, key, value, lockedBlock)));
  if (outcome === 'invalid') status.value = INVALID_DIMENSION;
  else if (outcome === undefined) status.value = PUZZLE_SIZE_UPDATED;
  else status.value = lockedBlock.lockedWarning;
}

export function swapShownOrientation(): void {
  report(withLockedBlock(() => editShown((layout) => swapOrientation(layout, lockedBlock))));
}

export function unlockAll(): void {
  withLockedBlock(() => editShown((layout) => unlockAllSlots(layout, lockedBlock)));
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
