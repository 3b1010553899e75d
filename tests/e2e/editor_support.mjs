// Helpers for journeys that use the editor as a person would: real photos,
// real project folders made by the command-line tool, native dialogs
// answered by keys.

import { execFile, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** Writes `count` photo-like JPEGs (plasma fractals, each its own seed and
 * shape) into `dir`; answers their paths. */
export function makePhotos(dir, count, { width = 900, height = 600 } = {}) {
  const palettes = ['orange-navy', 'skyblue-forestgreen', 'gold-firebrick', 'plum-teal', 'khaki-slategray', 'coral-steelblue'];
  const paths = [];
  for (let i = 0; i < count; i++) {
    const [w, h] = i % 3 === 1 ? [height, width] : [width, height];
    const file = join(dir, `photo-${String(i + 1).padStart(2, '0')}.jpg`);
    execFileSync('convert', ['-size', `${w}x${h}`, '-seed', String(11 + i), `plasma:${palettes[i % palettes.length]}`, '-quality', '88', file]);
    paths.push(file);
  }
  return paths;
}

/** `count` distinct noisy JPEGs, slow to decode, made from one picture with
 * a different trailing byte each (decoders stop at the picture's end). */
export function makeHeavyPhotos(dir, count, { width = 3000, height = 2000 } = {}) {
  const base = join(dir, 'heavy.jpg');
  execFileSync('convert', ['-size', `${width}x${height}`, 'xc:gray', '+noise', 'Random', '-quality', '90', base]);
  const bytes = readFileSync(base);
  const paths = [];
  for (let i = 0; i < count; i++) {
    const file = join(dir, `heavy-${String(i + 1).padStart(2, '0')}.jpg`);
    writeFileSync(file, Buffer.concat([bytes, Buffer.from(String(i))]));
    paths.push(file);
  }
  return paths;
}

/** A saved project at `file` holding `photos`, with one layout whose slots
 * are a `cols` × `rows` grid (one photo each, in turn); answers the document. */
export function makeProject(buildDir, file, photos, { cols = 0, rows = 0, name = 'Layout 1', widthCm = 18, heightCm = 18, pieces = 49, locked = () => false } = {}) {
  const cli = join(buildDir, 'quiltbox-cli');
  const layout = { id: 'L1', name, pieces, widthCm, heightCm, borderMm: 2, borderColor: '#ffffff', slots: [] };
  const empty = { version: 1, assets: [], layouts: [layout] };
  execFileSync(cli, ['call', 'save_project', JSON.stringify({ path: file, project: empty })]);
  if (photos.length > 0) execFileSync(cli, ['import', file, ...photos]);
  const project = JSON.parse(readFileSync(file, 'utf8'));
  let n = 0;
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const asset = project.assets.length ? project.assets[n % project.assets.length] : null;
      project.layouts[0].slots.push({
        id: `S${n}`, assetId: asset ? asset.id : null,
        x: c / cols, y: r / rows, w: 1 / cols, h: 1 / rows,
        rotation: 0, zoom: 1, panX: 0, panY: 0, locked: locked(n),
      });
      n++;
    }
  }
  execFileSync(cli, ['call', 'save_project', JSON.stringify({ path: file, project })]);
  return project;
}

/** Polls `probe` until it answers something truthy; fails naming `what`. */
export async function until(what, probe, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A native dialog is a window of its own, smaller than the program's; keys
// go to it as the focused window.
export async function focusDialog(env, title, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).catch(() => ({ stdout: '' }));
    for (const w of stdout.trim().split('\n').filter(Boolean).reverse()) {
      const geometry = await run('xdotool', ['getwindowgeometry', '--shell', w], { env }).then((r) => r.stdout, () => '');
      const width = Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0);
      if (width > 0 && width < 1440) {
        await run('xdotool', ['windowfocus', '--sync', w], { env });
        return;
      }
    }
    if (Date.now() > end) throw new Error(`no dialog "${title}" appeared`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Presses keys in the dialog titled `title`; "type:TEXT" types TEXT. */
export async function pressInDialog(env, title, ...keys) {
  await focusDialog(env, title);
  for (const key of keys) {
    if (key.startsWith('type:')) await run('xdotool', ['type', '--delay', '5', key.slice(5)], { env });
    else await run('xdotool', ['key', key], { env });
    await new Promise((r) => setTimeout(r, 150));
  }
}

async function dialogWindow(env, title) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).catch(() => ({ stdout: '' }));
  for (const w of stdout.trim().split('\n').filter(Boolean)) {
    const geometry = await run('xdotool', ['getwindowgeometry', '--shell', w], { env }).then((r) => r.stdout, () => '');
    const width = Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0);
    if (width > 0 && width < 1440) return w;
  }
  return null;
}

/** Answers "Export anyway" when the check before an export has something to
 * say (it asks before the file dialog opens); answers whether it asked. */
export async function passExportCheck(env, timeout = 3000) {
  for (const end = Date.now() + timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    if (await dialogWindow(env, 'Export check')) {
      await pressInDialog(env, 'Export check', 'Return');
      return true;
    }
    if (await dialogWindow(env, 'Export (PNG|JPG)')) return false;
  }
  return false;
}

/** Chooses `path` in an open or save dialog: Ctrl+L, the path, Return. The
 * location field's completion can swallow a Return that comes too soon, so
 * it is pressed again while the dialog stays. */
export async function chooseInDialog(env, title, path) {
  await pressInDialog(env, title, 'ctrl+l', 'ctrl+a', `type:${path}`);
  for (let attempt = 0; attempt < 5; attempt++) {
    await new Promise((r) => setTimeout(r, 300));
    const w = await dialogWindow(env, title);
    if (!w) return;
    await run('xdotool', ['windowfocus', '--sync', w], { env }).catch(() => {});
    await run('xdotool', ['key', 'Return'], { env }).catch(() => {});
  }
}

/** Answers a Yes/No question dialog. */
export function answerQuestion(env, title, yes) {
  // Yes is the first button and has the focus; Escape closes the dialog, which answers No.
  return pressInDialog(env, title, yes ? 'Return' : 'Escape');
}

/** The page's element's centre in CSS pixels of the viewport. */
export async function centreOf(app, selector) {
  return app.execute((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);
}

/** Real pointer input through WebDriver actions: each step is
 * ['move', x, y] | ['down'] | ['up'] | ['pause', ms], with optional keys held. */
export async function pointer(app, steps, { button = 0 } = {}) {
  const actions = steps.map(([kind, a, b]) => {
    if (kind === 'move') return { type: 'pointerMove', x: a, y: b, duration: 0, origin: 'viewport' };
    if (kind === 'down') return { type: 'pointerDown', button };
    if (kind === 'up') return { type: 'pointerUp', button };
    return { type: 'pause', duration: a };
  });
  await app.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.command('DELETE', '/actions');
}

/** Real key presses through WebDriver actions; keys as W3C key values. */
export async function keys(app, ...chords) {
  const actions = [];
  for (const chord of chords) {
    const parts = Array.isArray(chord) ? chord : [chord];
    for (const k of parts) actions.push({ type: 'keyDown', value: k });
    for (const k of [...parts].reverse()) actions.push({ type: 'keyUp', value: k });
  }
  await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

export const KEY = { ctrl: '\uE009', shift: '\uE008', alt: '\uE00A', escape: '\uE00C', enter: '\uE007', left: '\uE012', right: '\uE014', space: '\uE00D', home: '\uE011', end: '\uE010' };

/** Clicks the element matching `selector` as a user would (WebDriver element click). */
export async function click(app, selector) {
  const found = await app.command('POST', '/element', { using: 'css selector', value: selector });
  const id = Object.values(found)[0];
  await app.command('POST', `/element/${id}/click`, {});
}

/** Clicks the button whose text or accessible name is `label`. */
export async function clickButton(app, label) {
  const ok = await app.execute((text) => {
    const buttons = [...document.querySelectorAll('button')];
    const b = buttons.find((x) => x.getAttribute('aria-label') === text) ?? buttons.find((x) => x.textContent.trim() === text);
    if (!b) return false;
    b.setAttribute('data-e2e-click', '1');
    return true;
  }, label);
  if (!ok) throw new Error(`no button "${label}"`);
  await click(app, 'button[data-e2e-click="1"]');
  await app.execute(() => document.querySelector('button[data-e2e-click="1"]')?.removeAttribute('data-e2e-click'));
}

/** Waits until the status line reads `text` (or matches it); answers the text. */
export function waitForStatus(app, text, timeout = 15000) {
  return app.waitFor((t, isRe) => {
    const s = document.querySelector('.status-line .status-text')?.textContent ?? '';
    return (isRe ? new RegExp(t).test(s) : s === t) ? s : false;
  }, { timeout, args: [text instanceof RegExp ? text.source : text, text instanceof RegExp] });
}

/** What the editor holds now, read through the page's state. */
export function editorState(app) {
  return app.execute(() => {
    const e = globalThis.__qbEditor;
    return {
      project: JSON.parse(e.projectSnapshot.value),
      currentLayoutId: e.currentLayoutId.value,
      selectedSlotId: e.selectedSlotId.value,
      openSection: e.openSection.value,
      status: e.status.value,
      busy: e.busy.value,
      dirty: e.dirty.value,
      canUndo: e.canUndo.value,
      canRedo: e.canRedo.value,
      past: e.history.value.past.length,
      viewZoom: e.viewZoom.value,
      projectPath: e.projectPath.value,
    };
  });
}

/** Drags `files` from a stand-in file manager at the screen's right edge and
 * drops them at (x, y) of the screen (the program's window starts at 0, 0). */
export async function dragFiles(env, files, x, y) {
  const { spawn } = await import('node:child_process');
  const source = spawn(env.QB_E2E_DRAG_SOURCE, ['1600', '100', ...files], { env, stdio: 'ignore' });
  const xdotool = (...args) => run('xdotool', args, { env });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    await xdotool('search', '--sync', '--onlyvisible', '--name', '^drag source$');
    await xdotool('mousemove', '1700', '200');
    await xdotool('mousedown', '1');
    for (const [px, py] of [[1690, 205], [1670, 215], [1300, 300], [Math.round((1300 + x) / 2), Math.round((300 + y) / 2)], [x - 5, y - 3], [x, y]]) {
      await xdotool('mousemove', String(px), String(py));
      await pause(80);
    }
    await pause(150);
    await xdotool('mouseup', '1');
    await pause(200);
  } finally {
    source.kill('SIGTERM');
  }
}
