// Start-up inside and outside the desktop shell, and the subscriptions that
// live as long as the page.

import { destroyWindow, isDesktopShell, onCloseRequested } from './bridge';
import { desktopReady, status } from './state/editor';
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

export function startEditor(): void {
  keep(installShortcuts(() => startHooks.blur.forEach((fn) => fn())));
  for (const hook of startHooks.always) hook();
  if (!isDesktopShell()) {
    status.value = 'Run QuiltBox as a desktop app to use project and export features.';
    return;
  }
  desktopReady.value = true;
  for (const hook of startHooks.desktop) hook();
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
  for (const stop of teardown.splice(0)) stop();
}

export { keep as keepSubscription };
