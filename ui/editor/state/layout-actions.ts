// Layout settings and the generation controls: size, border and generating
// slots for the ticked photos.

import { ask } from '../bridge';
import {
  choosePuzzleSize,
  generateGrid,
  generateMixedTiles,
  INVALID_DIMENSION,
  PUZZLE_SIZE_UPDATED,
  setCustomDimension,
  swapOrientation,
  unlockAllSlots,
  UNLOCKED_ALL,
} from '../../layout';
import {
  arrangement,
  clearSelection,
  currentLayout,
  lockedBlock,
  project,
  selectedAssetIds,
  status,
  touch,
  withLockedBlock,
} from './editor';

function report(text: string | undefined): void {
  if (text !== undefined) status.value = text;
}

export function choosePieces(pieces: number): void {
  const layout = currentLayout.value;
  report(withLockedBlock(() => choosePuzzleSize(layout, pieces, lockedBlock)));
  touch();
}

export function commitCustomDimension(key: 'widthCm' | 'heightCm', entry: string): void {
  const layout = currentLayout.value;
  const value = entry.trim() === '' ? NaN : Number(entry);
  const outcome = withLockedBlock(() => setCustomDimension(layout, key, value, lockedBlock));
  if (outcome === 'invalid') status.value = INVALID_DIMENSION;
  else if (outcome === undefined) status.value = PUZZLE_SIZE_UPDATED;
  else status.value = lockedBlock.lockedWarning;
  touch();
}

export function swapShownOrientation(): void {
  const layout = currentLayout.value;
  report(withLockedBlock(() => swapOrientation(layout, lockedBlock)));
  touch();
}

export function unlockAll(): void {
  withLockedBlock(() => unlockAllSlots(currentLayout.value, lockedBlock));
  status.value = UNLOCKED_ALL;
  touch();
}

/** "Border (mm)" committed: limited to 0..100, empty counts as 0. */
export function commitBorderMm(entry: string): number {
  const layout = currentLayout.value;
  const n = entry.trim() === '' ? 0 : Number(entry);
  if (Number.isFinite(n)) layout.borderMm = Math.min(100, Math.max(0, n));
  touch();
  return layout.borderMm;
}

export function setBorderColor(color: string): void {
  currentLayout.value.borderColor = color;
  touch();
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
  const generate = arrangement.value === 'grid' ? generateGrid : generateMixedTiles;
  layout.slots = generate(photos, layout.widthCm, layout.heightCm);
  touch();
  clearSelection();
  status.value = `Generated ${layout.slots.length} photo slots.`;
}
