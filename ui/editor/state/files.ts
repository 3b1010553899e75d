// New, Open, Save and Save as, undo and redo, and the close guard.

import { messageOf } from '../../layout';
import { batch } from '@preact/signals';
import { ask, destroyWindow, openDialog, saveDialog } from '../bridge';
import { openProject, saveProjectAs, saveProjectAt } from '../commands';
import { createProject, type Project } from '../../layout';
import { busy, gestureHooks, previewProgress, progressNotice, status } from './activity';
import { clearLockedBlock } from './locked-block';
import { dirty, markSaved, project, projectPath, projectSnapshot, replaceProject } from './document';
import { canRedo, canUndo, flushWheelGroup, history, resetHistory } from './history';
import { previewGeneration, previews, previewsLoading } from './previews';
import {
  aspectChoice,
  currentLayoutId,
  openSection,
  selectedAssetIds,
  selectedSlotId,
  swapSourceSlotId,
} from './selection';
import { loadPreviews } from './previews';
import { decodeProject } from '../commands';
import { chosenIn, discardRecovery, folderOf, offerRecovery, proposedPath, rememberProject, startFolder } from './desktop';

const PROJECT_FILTER = [{ name: 'QuiltBox project', extensions: ['quiltbox'] }];

/** Whether unsaved changes may be dropped; asks only when there are some. */
export async function confirmDiscard(): Promise<boolean> {
  if (!dirty.value) return true;
  if (!(await ask('Discard unsaved changes?', { title: 'Unsaved changes', kind: 'warning' }))) return false;
  // Dropped on purpose: nothing to recover next time.
  await discardRecovery(projectPath.value);
  return true;
}

export async function newProject(): Promise<void> {
  if (!(await confirmDiscard())) return;
  clearLockedBlock();
  const next = createProject();
  batch(() => {
    replaceProject(next);
    projectPath.value = null;
    currentLayoutId.value = next.layouts[0].id;
    selectedSlotId.value = null;
    openSection.value = 'layout';
    selectedAssetIds.value = [];
    previews.value = new Map();
    previewsLoading.value = new Set();
    previewProgress.value = null;
    swapSourceSlotId.value = null;
    previewGeneration.value++;
    markSaved(project.value);
  });
  resetHistory();
  status.value = 'New project. Save it before importing photos.';
}

export async function openProjectFile(): Promise<void> {
  if (!(await confirmDiscard())) return;
  const path = await openDialog({ title: 'Open project', multiple: false, filters: PROJECT_FILTER, defaultPath: startFolder('open') });
  if (path === null) return;
  chosenIn('open', path);
  await openProjectAt(path);
}

/** Open without the dialog, for a project named from outside (the desktop's
 * "open with", a second start): asks first when there are unsaved changes.
 * Run through runBusy. */
export async function openNamedProject(path: string): Promise<void> {
  if (!(await confirmDiscard())) return;
  await openProjectAt(path);
}

async function openProjectAt(path: string): Promise<void> {
  const opened = await openProject(path);
  if (opened.layouts.length === 0) throw new Error('Project contains no layouts.');
  clearLockedBlock();
  batch(() => {
    replaceProject(opened);
    projectPath.value = path;
    currentLayoutId.value = opened.layouts[0].id;
    selectedSlotId.value = null;
    openSection.value = 'layout';
    swapSourceSlotId.value = null;
    selectedAssetIds.value = opened.assets.map((a) => a.id);
    markSaved(project.value);
  });
  resetHistory();
  status.value = 'Project opened.';
  rememberProject(path);
  void loadPreviews(path, opened.assets);
  const recovered = await offerRecovery(path, opened);
  if (recovered) {
    status.value = 'Recovered unsaved changes.';
    void loadPreviews(path, recovered.assets, { keepLoaded: true });
  }
}

/** Save, or Save as when `saveAs`: true when the project was stored, false
 * when the user cancelled. A failure is thrown for `runBusy` to show. */
export async function saveProject(saveAs = false): Promise<boolean> {
  const oldPath = projectPath.value;
  let target = oldPath;
  if (saveAs || target === null) {
    target = await saveDialog({
      title: 'Save project',
      defaultPath: oldPath ?? proposedPath('save', 'Untitled.quiltbox'),
      filters: PROJECT_FILTER,
    });
    if (target === null) return false;
    chosenIn('save', target);
  }
  const moves = oldPath !== null && target !== oldPath;
  const movesFolder = moves && folderOf(oldPath) !== folderOf(target);
  let strands = false;
  if (movesFolder) {
    const paths = new Set(project.value.assets.map((a) => a.path));
    strands = history.value.someSnapshot((snapshot) => {
      try {
        return decodeProject(JSON.parse(snapshot), 'snapshot').assets.some((a) => !paths.has(a.path));
      } catch {
        return false;
      }
    });
  }
  const stored: Project = project.value;
  if (moves) await saveProjectAs(oldPath, target, stored);
  else await saveProjectAt(target, stored);
  projectPath.value = target;
  rememberProject(target);
  // The saved file holds the changes now; the new path's file goes once the
  // project reads as saved.
  if (oldPath !== target) void discardRecovery(oldPath);
  if (moves) void loadPreviews(target, project.value.assets, { keepLoaded: true, reloadAll: true });
  markSaved(stored);
  if (strands) {
    resetHistory();
    status.value = 'Project saved. Undo history cleared because older photos were not copied.';
  } else {
    status.value = 'Project saved.';
  }
  return true;
}

/** Undo or redo as the footer buttons and the shortcuts do it. */
export function undoOrRedo(which: 'undo' | 'redo'): void {
  if (busy.value) return;
  if (gestureHooks.dragActive()) gestureHooks.cancelDrag();
  flushWheelGroup();
  gestureHooks.endPinch();
  const now = projectSnapshot.value;
  const restored = which === 'undo' ? history.value.undo(now) : history.value.redo(now);
  canUndo.value = history.value.canUndo;
  canRedo.value = history.value.canRedo;
  if (restored === undefined) return;
  clearLockedBlock();
  const assetsBefore = JSON.stringify(project.value.assets);
  const next = JSON.parse(restored) as Project;
  batch(() => {
    replaceProject(next);
    if (!next.layouts.some((l) => l.id === currentLayoutId.value)) currentLayoutId.value = next.layouts[0].id;
    const layout = next.layouts.find((l) => l.id === currentLayoutId.value)!;
    if (selectedSlotId.value !== null && !layout.slots.some((s) => s.id === selectedSlotId.value)) {
      selectedSlotId.value = null;
      if (openSection.value === 'slot') openSection.value = 'layout';
    }
    const ids = new Set(next.assets.map((a) => a.id));
    selectedAssetIds.value = selectedAssetIds.value.filter((id) => ids.has(id));
    swapSourceSlotId.value = null;
    aspectChoice.value = 'free';
  });
  const path = projectPath.value;
  if (JSON.stringify(next.assets) !== assetsBefore && path !== null) {
    void loadPreviews(path, next.assets, { keepLoaded: true });
  }
  status.value = which === 'undo' ? 'Undone.' : 'Redone.';
}

/** Ctrl+Q: the window closes as its close button would close it, through the
 * same guard. */
export async function closeWindow(): Promise<void> {
  let kept = false;
  await handleCloseRequest(() => { kept = true; }, destroyWindow);
  if (!kept) {
    try {
      await destroyWindow();
    } catch (error) {
      status.value = `Cannot close window: ${error instanceof Error ? error.message : String(error)}`;
    }
  }
}

/** What a close request does; `close` closes the window outright. */
export async function handleCloseRequest(keepOpen: () => void, close: () => Promise<void>): Promise<void> {
  if (busy.value) {
    keepOpen();
    status.value = 'Wait for the current operation to finish before closing.';
    progressNotice.value = status.value;
    return;
  }
  if (!dirty.value) return;
  keepOpen();
  if (!(await confirmDiscard())) return;
  try {
    await close();
  } catch (error) {
    status.value = `Cannot close window: ${messageOf(error)}`;
  }
}
