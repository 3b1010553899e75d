// The photo library's actions: import, ticking, adding to the layout,
// removing, and file drops from the desktop.

import { ask, openDialog } from '../bridge';
import { decodeImportProgress, importImages, progressChannel, type ImportTarget } from '../commands';
import { addPhotosToLayout } from '../../layout';
import {
  arrangement,
  busy,
  cancellable,
  cancelRequested,
  dropTargetSlotId,
  nextPaint,
  operationProgress,
  report,
  runBusy,
  status,
} from './activity';
import { edit, layoutOf, markSaved, project, projectPath, replaceProject } from './document';
import { framePlaced } from './faces';
import { saveProject } from './files';
import { loadPreviews, previews } from './previews';
import { clearSelection, currentLayout, editShown, selectedAssetIds, usedAnywhere, usedInLayout } from './selection';
import { chosenIn, startFolder } from './desktop';

const plural = (n: number) => (n === 1 ? '' : 's');

/** A name split so that its last 12 code points always show. */
export function shortenedName(name: string): { head: string; tail: string } {
  const points = [...name];
  if (points.length <= 20) return { head: name, tail: '' };
  return { head: points.slice(0, -12).join(''), tail: points.slice(-12).join('') };
}

export async function importPhotos(paths: string[], target?: ImportTarget): Promise<void> {
  if (paths.length === 0) return;
  if (projectPath.value === null) {
    if (!(await saveProject(false))) return;
    if (projectPath.value === null) return;
  }
  const path = projectPath.value;
  operationProgress.value = { label: 'Importing photos', completed: 0, total: paths.length };
  await nextPaint();
  let finished = false;
  // The files are taken in order, each reported once it is in: a batch that
  // fails stopped at the file after the last one reported.
  let completed = 0;
  const channel = progressChannel(decodeImportProgress, (m) => {
    if (finished) return;
    completed = m.completed;
    operationProgress.value = { label: `Importing: ${m.name}`, completed: m.completed, total: m.total };
  });
  const before = new Set(project.value.assets.map((a) => a.id));
  let imported;
  try {
    imported = await cancellable(channel, () => importImages(path, project.value, paths, channel, target));
  } catch (error) {
    // A cancelled import is no file's fault.
    if (cancelRequested.value || target || paths.length < 2 || !(error instanceof Error)) throw error;
    // Progress sent before the refusal may be delivered just after it.
    await nextPaint();
    finished = true;
    const bad = paths[completed];
    if (bad === undefined) throw error;
    const others = paths.filter((_, i) => i !== completed);
    const reason = error.message.replace(/\.$/, '');
    const question = `${fileName(bad)} cannot be imported: ${reason}. Import the other ${others.length} photo${plural(others.length)}?`;
    if (!(await ask(question, { title: 'Import photos', kind: 'warning' }))) throw error;
    return importPhotos(others);
  } finally {
    finished = true;
  }
  replaceProject(imported);
  markSaved(project.value);
  if (target) edit((draft) => framePlaced(layoutOf(draft, target.layoutId), draft.assets, [target.slotId]));
  selectedAssetIds.value = imported.assets.map((a) => a.id);
  const added = imported.assets.filter((a) => !before.has(a.id)).length;
  if (target) status.value = 'Imported photo into the slot.';
  else if (added === paths.length) status.value = `Imported ${paths.length} photo${plural(paths.length)}.`;
  else status.value = `Imported ${paths.length} photo${plural(paths.length)}: ${added} new, ${paths.length - added} already in the project.`;
  void loadPreviews(path, imported.assets, { keepLoaded: true });
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** What the open-file dialogs for photos offer. */
export const PHOTO_FILTERS = [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'heic', 'heif', 'avif'] }];

/** The Import button; run through runBusy. */
export async function importFromDialog(): Promise<void> {
  if (projectPath.value === null && !(await saveProject(false))) return;
  const chosen = await openDialog({
    title: 'Import photos',
    multiple: true,
    filters: PHOTO_FILTERS,
    defaultPath: startFolder('import'),
  });
  if (chosen && chosen.length > 0) {
    chosenIn('import', chosen[0]);
    await importPhotos(chosen);
  }
}

export function toggleTicked(id: string): void {
  const ids = selectedAssetIds.value;
  selectedAssetIds.value = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

export function tickAll(): void {
  selectedAssetIds.value = project.value.assets.map((a) => a.id);
}

export function tickUnused(): void {
  const used = usedInLayout.value;
  selectedAssetIds.value = project.value.assets.filter((a) => !used.has(a.id)).map((a) => a.id);
}

export function tickNone(): void {
  selectedAssetIds.value = [];
}

/** Run through runBusy. */
export async function addTickedToLayout(): Promise<void> {
  const ticked = new Set(selectedAssetIds.value);
  const used = usedInLayout.value;
  const candidates = project.value.assets.filter((a) => ticked.has(a.id) && !used.has(a.id));
  if (candidates.length === 0) {
    status.value = 'Select photos not already used in this layout.';
    return;
  }
  const layout = currentLayout.value;
  if (layout.slots.length > 0) {
    const yes = await ask('Adding photos will rearrange and resize the existing slots. Continue?', { title: 'Add to layout', kind: 'warning' });
    if (!yes) return;
  }
  await nextPaint();
  const outcome = addPhotosToLayout(layout, project.value.assets, candidates, arrangement.value);
  if (!report(outcome)) return;
  const slots = outcome.value;
  const before = new Set(layout.slots.map((s) => s.id));
  editShown((shown, draft) => {
    shown.slots = slots;
    framePlaced(shown, draft.assets, slots.filter((s) => !before.has(s.id)).map((s) => s.id));
  });
  clearSelection();
  status.value = `Added ${candidates.length} photo${plural(candidates.length)} to the layout.`;
}

/** Run through runBusy. */
export async function removeTicked(): Promise<void> {
  const ticked = new Set(selectedAssetIds.value);
  const used = usedAnywhere.value;
  const removable = project.value.assets.filter((a) => ticked.has(a.id) && !used.has(a.id));
  if (removable.length === 0) {
    status.value = 'Selected photos are used in a layout and cannot be removed.';
    return;
  }
  const n = removable.length;
  const k = selectedAssetIds.value.length - n;
  let question = `Remove ${n} photo${plural(n)} from this project? Files on disk will be kept.`;
  if (k !== 0) question += ` ${k} selected photo${k === 1 ? ' is' : 's are'} used in a layout and will be kept.`;
  if (!(await ask(question, { title: 'Remove photos', kind: 'warning' }))) return;
  const gone = new Set(removable.map((a) => a.id));
  edit((draft) => {
    draft.assets = draft.assets.filter((a) => !gone.has(a.id));
  });
  selectedAssetIds.value = selectedAssetIds.value.filter((id) => !gone.has(id));
  const kept = new Map(previews.value);
  for (const id of gone) kept.delete(id);
  previews.value = kept;
  if (projectPath.value !== null) void loadPreviews(projectPath.value, project.value.assets, { keepLoaded: true });
  status.value = `Removed ${n} photo${plural(n)} from the project. Files were kept.`;
}

/** Puts a library photo into a slot, as a drop from the library does. */
export function placePhotoInSlot(assetId: string, slotId: string): void {
  const asset = project.value.assets.find((a) => a.id === assetId);
  const slot = currentLayout.value.slots.find((s) => s.id === slotId);
  if (!asset || !slot || busy.value) return;
  editShown((layout, project) => {
    const draft = layout.slots.find((s) => s.id === slotId)!;
    Object.assign(draft, { assetId: asset.id, rotation: 0, zoom: 1, panX: 0, panY: 0 });
    framePlaced(layout, project.assets, [slotId]);
  });
  status.value = `Added ${asset.name} to the slot.`;
}

// ---- Files dropped from the desktop --------------------------------------

export const fileDrop = { logical: null as boolean | null, count: 0 };

export type SlotFinder = (clientX: number, clientY: number) => string | null;

/** Handles one of the shell's drag events over the window. */
export function onFileDrag(
  event: { type: 'enter' | 'over' | 'drop' | 'leave'; paths?: string[]; position?: { x: number; y: number } },
  slotAt: SlotFinder,
): void {
  if (event.type === 'leave') {
    fileDrop.count = 0;
    dropTargetSlotId.value = null;
    return;
  }
  if (event.type === 'enter') fileDrop.count = event.paths?.length ?? 0;
  let slotId: string | null = null;
  if (fileDrop.logical !== null && event.position) {
    const ratio = fileDrop.logical ? 1 : window.devicePixelRatio || 1;
    slotId = slotAt(event.position.x / ratio, event.position.y / ratio);
  }
  if (event.type !== 'drop') {
    dropTargetSlotId.value = fileDrop.logical !== null && !busy.value && fileDrop.count === 1 ? slotId : null;
    return;
  }
  fileDrop.count = 0;
  dropTargetSlotId.value = null;
  if (fileDrop.logical === null) {
    status.value = 'Cannot locate the file drop. Try again after the app finishes starting.';
    return;
  }
  const paths = event.paths ?? [];
  if (busy.value) {
    status.value = 'Wait for the current operation to finish before importing photos.';
  } else if (paths.length === 0) {
    status.value = 'No files were available to import.';
  } else if (slotId !== null && paths.length !== 1) {
    status.value = 'Drop one photo on a slot, or drop multiple photos outside the slots.';
  } else {
    const target = slotId !== null ? { layoutId: currentLayout.value.id, slotId } : undefined;
    void runBusy(() => importPhotos(paths, target));
  }
}
