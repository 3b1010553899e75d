// The page's light or dark style follows the desktop's. The web view reports
// the desktop's choice through prefers-color-scheme, and the shell answers it
// too; where both are known the shell's word counts, as it reads the same
// settings the desktop's other windows are drawn with.

import { isDesktopShell, mainWindow, onThemeChanged } from './bridge';

export type Theme = 'light' | 'dark';

/** Shows the page in `theme`: the style sheet keys its colours on it. */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = theme;
}

/** What the page shows given the web view's preference and the shell's
 * answer (null until it has answered, or outside the shell). */
export function chosenTheme(prefersDark: boolean, shell: Theme | null): Theme {
  return shell ?? (prefersDark ? 'dark' : 'light');
}

/** Applies the desktop's style now, before the first paint, and keeps it
 * current; returns the function that stops following. */
export function followDesktopTheme(): () => void {
  const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  let prefersDark = media?.matches ?? false;
  let shell: Theme | null = null;
  let stopped = false;
  const update = () => {
    if (!stopped) applyTheme(chosenTheme(prefersDark, shell));
  };
  const onMedia = (e: MediaQueryListEvent) => {
    prefersDark = e.matches;
    update();
  };
  media?.addEventListener('change', onMedia);
  update();
  let unlisten: (() => Promise<void>) | null = null;
  if (isDesktopShell()) {
    const fromShell = (theme: Theme) => {
      shell = theme;
      update();
    };
    // The page stays in the web view's style if the shell cannot say.
    mainWindow.theme().then(fromShell, () => {});
    onThemeChanged(fromShell).then(
      (stop) => {
        if (stopped) void stop().catch(() => {});
        else unlisten = stop;
      },
      () => {},
    );
  }
  return () => {
    stopped = true;
    media?.removeEventListener('change', onMedia);
    void unlisten?.().catch(() => {});
  };
}
