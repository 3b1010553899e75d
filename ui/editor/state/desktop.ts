// What the editor keeps in step with the desktop: the window title, the
// recently used projects, the folders file dialogs start in, and the recovery
// file that holds unsaved changes a few seconds after each edit.

import { effect, signal } from '@preact/signals';
import { addRecentProject, ask, mainWindow, recentProjects, recovery, type RecentProject } from '../bridge';
import { decodeProject } from '../commands';
import type { Project } from '../../layout';
import { status } from './activity';
import { dirty, project, projectPath, projectSnapshot, replaceProject, sameContent } from './document';

// ---- window title

export function projectFileName(path: string | null): string {
  if (path === null) return 'Untitled project';
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

/** "Holiday.quiltbox • — QuiltBox" while it has unsaved changes. */
export function windowTitle(path: string | null, unsaved: boolean): string {
  return `${projectFileName(path)}${unsaved ? ' •' : ''} — QuiltBox`;
}

// ---- folders the file dialogs start in

export type DialogAction = 'open' | 'save' | 'import' | 'export';

export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

const lastFolders = new Map<DialogAction, string>();

/** The folder a dialog for `action` starts in: the last one chosen for that
 * action in this run, else the open project's folder, else the dialog's own. */
export function startFolder(action: DialogAction): string | undefined {
  const path = projectPath.value;
  return lastFolders.get(action) ?? (path === null ? undefined : folderOf(path));
}

/** Remembers where the user went with a dialog for `action`. */
export function chosenIn(action: DialogAction, chosen: string): void {
  lastFolders.set(action, folderOf(chosen));
}

/** `name` inside the start folder, for save dialogs that propose a name; a
 * slash in the name (a layout's) would name another folder. */
export function proposedPath(action: DialogAction, name: string): string {
  const folder = startFolder(action);
  const file = name.replace(/[\\/]/g, '-');
  return folder === undefined ? file : `${folder.replace(/\/$/, '')}/${file}`;
}

// ---- recently used projects

export const recentList = signal<readonly RecentProject[]>([]);

export async function refreshRecent(): Promise<void> {
  try {
    recentList.value = await recentProjects();
  } catch {
    // The list is a convenience; without it the Open dialog still works.
  }
}

/** Called after a project was opened or saved at `path`. */
export function rememberProject(path: string): void {
  addRecentProject(path).then(refreshRecent, () => {});
}

// ---- recovery of unsaved changes

/** A write waits this long after the last edit, and at most this much longer
 * than that after the first unsaved one, so that steady editing still writes. */
export const RECOVERY_QUIET_MS = 2000;
export const RECOVERY_LATEST_MS = 10000;

// Recovery calls run one after another, so a discard issued after a write
// lands after it.
let queue: Promise<void> = Promise.resolve();
function queued(task: () => Promise<void>): Promise<void> {
  queue = queue.then(task, task).catch(() => {});
  return queue;
}

// The keys whose recovery file this run wrote or found; others have none to remove.
const onDisk = new Set<string | null>();

let quietTimer: ReturnType<typeof setTimeout> | null = null;
let latestTimer: ReturnType<typeof setTimeout> | null = null;

function clearTimers(): void {
  if (quietTimer !== null) clearTimeout(quietTimer);
  if (latestTimer !== null) clearTimeout(latestTimer);
  quietTimer = latestTimer = null;
}

function writeNow(): void {
  clearTimers();
  if (!dirty.peek()) return;
  const key = projectPath.peek();
  const document = projectSnapshot.peek();
  onDisk.add(key);
  void queued(() => recovery.write(key, document));
}

/** Removes the recovery file of `path` (null: the project not saved yet); no
 * pending write of it follows. */
export function discardRecovery(path: string | null): Promise<void> {
  clearTimers();
  if (!onDisk.delete(path)) return queue;
  return queued(() => recovery.discard(path));
}

/** Writes the recovery file a few seconds after edits while there are unsaved
 * changes, and removes it when the project is back to what its file holds. */
export function startRecoveryWriter(): () => void {
  let wasDirty = false;
  return effect(() => {
    void project.value;
    const unsaved = dirty.value;
    const key = projectPath.value;
    if (!unsaved) {
      if (wasDirty) void discardRecovery(key);
      wasDirty = false;
      return;
    }
    wasDirty = true;
    if (quietTimer !== null) clearTimeout(quietTimer);
    quietTimer = setTimeout(writeNow, RECOVERY_QUIET_MS);
    latestTimer ??= setTimeout(writeNow, RECOVERY_LATEST_MS);
  });
}

function when(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/**
 * After `path` was opened (or at start, null): when a recovery file newer than
 * the project file holds other content than `saved`, asks whether to load it.
 * Yes makes it the project with its changes unsaved; No removes it. Answers
 * the recovered project, or null.
 */
export async function offerRecovery(path: string | null, saved: Project): Promise<Project | null> {
  let found;
  try {
    found = await recovery.find(path);
  } catch (error) {
    status.value = `Cannot read unsaved changes: ${error instanceof Error ? error.message : String(error)}`;
    return null;
  }
  if (found === null) return null;
  onDisk.add(path);
  let recovered: Project;
  try {
    recovered = decodeProject(JSON.parse(found.document), 'recovery');
  } catch {
    await discardRecovery(path);
    return null;
  }
  if (recovered.layouts.length === 0 || sameContent(recovered, saved)) {
    await discardRecovery(path);
    return null;
  }
  const yes = await ask(`Recover unsaved changes from ${when(found.written)}?`, { title: 'Unsaved changes', kind: 'info' });
  if (!yes) {
    await discardRecovery(path);
    return null;
  }
  replaceProject(recovered);
  return recovered;
}

// ---- start

/** Keeps the title and the recovery file current; returns the function that stops. */
export function startDesktopSync(): () => void {
  let shown = '';
  const stopTitle = effect(() => {
    const title = windowTitle(projectPath.value, dirty.value);
    if (title === shown) return;
    shown = title;
    mainWindow.setTitle(title).catch(() => {});
  });
  const stopRecovery = startRecoveryWriter();
  void refreshRecent();
  return () => {
    stopTitle();
    stopRecovery();
    clearTimers();
  };
}
