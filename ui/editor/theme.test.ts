import { afterEach, describe, expect, it } from 'vitest';
import css from './style.css?raw';
import { setTransport, type BridgeMessage } from './bridge';
import { followDesktopTheme } from './theme';

// ---- contrast of the dark style's text colours

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf('}', start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

type Rgba = [number, number, number, number];

function parse(colour: string): Rgba {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)).concat(1) as Rgba;
  }
  const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(colour);
  if (rgba) return [Number(rgba[1]), Number(rgba[2]), Number(rgba[3]), Number(rgba[4])];
  throw new Error(`not a colour: ${colour}`);
}

function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('dark style', () => {
  const light = block(':root');
  const dark = block(":root[data-theme='dark']");
  const colour = (name: string): Rgba => {
    const value = dark.get(name);
    if (value === undefined) throw new Error(`the dark style does not set ${name}`);
    return parse(value);
  };

  it('sets every colour the light style names', () => {
    const missing = [...light.keys()].filter((k) => !k.startsWith('--sans') && !k.startsWith('--serif') && !dark.has(k));
    expect(missing).toEqual([]);
  });

  // [text, what it sits on, where]; a translucent surface is taken over the main area.
  it.each([
    ['--ink', '--page', 'page'],
    ['--ink', '--panel', 'side panel'],
    ['--ink', '--main', 'workspace'],
    ['--ink', '--field', 'buttons and fields'],
    ['--ink', '--card', 'empty-layout card'],
    ['--muted', '--panel', 'labels, counts'],
    ['--muted', '--main', 'captions, inactive tabs'],
    ['--muted', '--field', 'placeholders in fields'],
    ['--quiet', '--card', 'empty-layout text'],
    ['--quiet', '--panel', 'print-check legend'],
    ['--on-primary', '--primary', 'primary buttons, used badge'],
    ['--on-primary', '--primary-hover', 'primary buttons under the pointer'],
    ['--accent', '--accent-soft', 'accent buttons, pressed lock, link hover'],
    ['--accent', '--panel', 'links, section under the pointer'],
    ['--mark', '--panel', 'unsaved-changes mark'],
    ['--saved', '--panel', 'saved mark'],
    ['--danger', '--field', 'danger buttons'],
    ['--danger', '--panel', 'poor print resolution'],
    ['--danger', '--warning-back', 'locked-slot warning'],
    ['--low', '--panel', 'low print resolution'],
    ['--low-text', '--low-back', 'low-resolution warning'],
    ['--poor-text', '--poor-back', 'poor-resolution warning'],
    ['--ink', '--notice-back', 'update notice'],
    ['--notice-error', '--notice-back', 'update error'],
    ['--accent', '--notice-back', 'download link'],
    ['--notice-quiet', '--notice-back', 'dismiss mark'],
    ['--ink', '--notice-hover', 'dismiss mark under the pointer'],
  ])('%s on %s (%s) passes WCAG AA for text', (text, back) => {
    const surface = over(colour(back), colour('--main'));
    expect(contrast(colour(text), surface)).toBeGreaterThanOrEqual(4.5);
  });
});

// ---- following the desktop

interface FakeMedia {
  matches: boolean;
  listeners: ((e: { matches: boolean }) => void)[];
}

function fakePage(prefersDark: boolean, inShell: boolean, shellTheme: string | Error) {
  const root = { dataset: {} as Record<string, string> };
  const media: FakeMedia = { matches: prefersDark, listeners: [] };
  const g = globalThis as Record<string, unknown>;
  g.document = { documentElement: root };
  g.matchMedia = () => ({
    matches: media.matches,
    addEventListener: (_: string, l: FakeMedia['listeners'][number]) => media.listeners.push(l),
    removeEventListener: (_: string, l: FakeMedia['listeners'][number]) => {
      media.listeners = media.listeners.filter((x) => x !== l);
    },
  });
  g.__QB_DESKTOP__ = inShell;
  const calls: BridgeMessage[] = [];
  setTransport({
    post(message) {
      calls.push(message);
      if (message.cmd === 'window.theme') {
        return shellTheme instanceof Error ? Promise.reject(shellTheme) : Promise.resolve(JSON.stringify(shellTheme));
      }
      return Promise.resolve('null');
    },
  });
  const host = g.__qbHost as { event(name: string, json: string): void };
  const changeMedia = (matches: boolean) => {
    media.matches = matches;
    for (const l of media.listeners) l({ matches });
  };
  return { root, calls, host, changeMedia, media };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('following the desktop style', () => {
  afterEach(() => {
    setTransport();
    const g = globalThis as Record<string, unknown>;
    delete g.document;
    delete g.matchMedia;
    delete g.__QB_DESKTOP__;
  });

  it('starts in the web view\'s style, then takes the shell\'s word and its changes', async () => {
    const { root, host, changeMedia } = fakePage(false, true, 'dark');
    const stop = followDesktopTheme();
    expect(root.dataset.theme).toBe('light');
    await settle();
    expect(root.dataset.theme).toBe('dark');
    host.event('theme-changed', '{"theme":"light"}');
    expect(root.dataset.theme).toBe('light');
    host.event('theme-changed', '{"theme":"sepia"}');
    expect(root.dataset.theme).toBe('light');
    // Once the shell has spoken, the web view's preference alone does not override it.
    changeMedia(true);
    expect(root.dataset.theme).toBe('light');
    stop();
  });

  it.each([
    ['outside the shell', false, 'dark' as const],
    ['when the shell cannot say', true, new Error('The window is not on screen.')],
  ])('follows the web view %s', async (_what, inShell, shellTheme) => {
    const { root, changeMedia, media, calls } = fakePage(true, inShell, shellTheme);
    const stop = followDesktopTheme();
    await settle();
    expect(root.dataset.theme).toBe('dark');
    changeMedia(false);
    expect(root.dataset.theme).toBe('light');
    stop();
    expect(media.listeners).toEqual([]);
    if (!inShell) expect(calls).toEqual([]);
  });
});
