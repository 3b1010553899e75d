// Start-up inside and outside the desktop shell, and the subscriptions that
// live as long as the page.

import { destroyWindow, isDesktopShell, onCloseRequested, onDragDrop } from './bridge';
import { dragPositionsAreLogical } from './commands';
import { desktopReady, failureText, status } from './state/editor';
import { cancelLibraryDrag, fileDrop, onFileDrag, slotUnderPoint } from './state/photos';
import { handleCloseRequest } from './state/files';
import { installShortcuts } from './shortcuts';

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
export const startHooks: { desktop: (() => void)[]; always: (() => void)[]; blur: (() => void)[] } = {
  desktop: [],
  always: [],
  blur: [],
};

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

export function startEditor(): void {
  keep(installShortcuts(() => {
    cancelLibraryDrag();
    startHooks.blur.forEach((fn) => fn());
  }));
  const inShell = isDesktopShell();
  keep(suppressPageDrops(inShell));
  for (const hook of startHooks.always) hook();
  if (!inShell) {
    status.value = 'Run QuiltBox as a desktop app to use project and export features.';
    return;
  }
  desktopReady.value = true;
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
      status.value = `Cannot register close confirmation: ${error instanceof Error ? error.message : String(error)}`;
    },
  );
  window.addEventListener('pagehide', stopEditor, { once: true });
}

export function stopEditor(): void {
  stopped = true;
  desktopReady.value = false;
  cancelLibraryDrag();
  for (const stop of teardown.splice(0)) stop();
}

export { keep as keepSubscription };
