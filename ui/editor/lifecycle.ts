// Start-up inside and outside the desktop shell, and the subscriptions that
// live as long as the page.

import { messageOf } from '../layout';
import { effect } from '@preact/signals';
import { destroyWindow, isDesktopShell, listen, onCloseRequested, onDragDrop } from './bridge';
import { dragPositionsAreLogical } from './commands';
import { busy, desktopReady, failureText, runBusy, status } from './state/activity';
import { slotUnderPoint } from './canvas/hit';
import { cancelLibraryDrag } from './gestures/library-drag';
import { fileDrop, onFileDrag } from './state/photos';
import { handleCloseRequest, openNamedProject } from './state/files';
import { installShortcuts } from './shortcuts';
import { dirty, project, projectPath } from './state/document';
import { offerRecovery, startDesktopSync } from './state/desktop';

/** Things to undo when the page goes away; subscriptions that complete after
 * that are ended as soon as they do. */
const teardown: (() => void)[] = [];
let stopped = false;

function keep(stop: () => Promise<void> | void): void {
  const run = () => {
    Promise.resolve(stop()).catch(() => {});
  };
  if (stopped) run();
  else teardown.push(run);
}

/** Hooks that other rooms add at start (file drops, the update check). */
export const startHooks: { desktop: (() => void)[] } = { desktop: [] };

// The web view would navigate to a dropped file; the shell reports drops itself.
function suppressPageDrops(inShell: boolean): () => void {
  const over = (e: DragEvent) => e.preventDefault();
  const drop = (e: DragEvent) => {
    e.preventDefault();
    if (!inShell) status.value = 'File import requires the desktop app.';
  };
  document.addEventListener('dragover', over);
  document.addEventListener('drop', drop);
  return () => {
    document.removeEventListener('dragover', over);
    document.removeEventListener('drop', drop);
  };
}

function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    const stop = effect(() => {
      if (busy.value) return;
      queueMicrotask(() => stop());
      resolve();
    });
  });
}

// A project the desktop names (a start with a file, or a later start handing
// its file over) opens as Open would, once whatever action runs has
// finished. Only the newest named waits: the ones it replaces would be
// opened only to be closed again.
const namedProjects: string[] = [];
let openingNamed = false;

async function openNamedProjects(): Promise<void> {
  if (openingNamed) return;
  openingNamed = true;
  try {
    for (let path = namedProjects.shift(); path !== undefined; path = namedProjects.shift()) {
      while (busy.value) await whenIdle();
      const next = path;
      await runBusy(() => openNamedProject(next));
    }
  } finally {
    openingNamed = false;
  }
}

// A start without a project offers what the last run left unsaved of one it
// had not saved yet. A start that names a project is about that project; its
// name arrives just after the subscription, so the offer waits a moment.
const NAMED_PROJECT_WAIT_MS = 300;

async function offerStartRecovery(): Promise<void> {
  await new Promise((r) => setTimeout(r, NAMED_PROJECT_WAIT_MS));
  while (busy.value) await whenIdle();
  if (stopped || openingNamed || namedProjects.length > 0 || projectPath.value !== null || dirty.value) return;
  await runBusy(async () => {
    if (await offerRecovery(null, project.value)) status.value = 'Recovered unsaved changes.';
  });
}

function acceptNamedProjects(): void {
  listen('open-project', (payload) => {
    const path = (payload as { path?: unknown } | null)?.path;
    if (typeof path !== 'string' || path === '') return;
    namedProjects.splice(0, namedProjects.length, path);
    void openNamedProjects();
  }).then(
    (stop) => {
      keep(stop);
      void offerStartRecovery();
    },
    (error: unknown) => { status.value = `Cannot open projects from the desktop: ${failureText(error)}`; },
  );
}

export function startEditor(): void {
  keep(installShortcuts(cancelLibraryDrag));
  const inShell = isDesktopShell();
  keep(suppressPageDrops(inShell));
  if (!inShell) {
    status.value = 'Run QuiltBox as a desktop app to use project and export features.';
    return;
  }
  desktopReady.value = true;
  keep(startDesktopSync());
  for (const hook of startHooks.desktop) hook();
  dragPositionsAreLogical().then(
    (logical) => { fileDrop.logical = logical; },
    (error: unknown) => { status.value = `Cannot determine file drop coordinates: ${failureText(error)}`; },
  );
  onDragDrop((event) => onFileDrag(event, slotUnderPoint)).then(
    (stop) => keep(stop),
    (error: unknown) => { status.value = `Cannot enable file drops: ${failureText(error)}`; },
  );
  onCloseRequested((event) => handleCloseRequest(() => event.preventDefault(), destroyWindow)).then(
    (stop) => keep(stop),
    (error: unknown) => {
      status.value = `Cannot register close confirmation: ${messageOf(error)}`;
    },
  );
  acceptNamedProjects();
  window.addEventListener('pagehide', stopEditor, { once: true });
}

export function stopEditor(): void {
  stopped = true;
  desktopReady.value = false;
  cancelLibraryDrag();
  for (const stop of teardown.splice(0)) stop();
}

