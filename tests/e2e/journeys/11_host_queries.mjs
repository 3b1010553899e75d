// The page's questions to the shell about itself, its window and web view,
// and events it emits to itself, each answered from the running program.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { MAIN_WINDOW_NAME } from '../driver.mjs';

export const name = 'application, window and web view queries; events the page emits';

const run = promisify(execFile);

export default async function ({ app, env }) {
  const out = async (cmd, ...args) => (await run(cmd, args, { env })).stdout.trim();
  const geometry = Object.fromEntries(
    (await out('xdotool', 'search', '--onlyvisible', '--name', MAIN_WINDOW_NAME, 'getwindowgeometry', '--shell'))
      .split('\n').map((l) => l.split('=')));
  const [screenWidth, screenHeight] = (await out('xdotool', 'getdisplaygeometry')).split(' ').map(Number);
  const monitor = { name: 'screen', position: { x: 0, y: 0 }, size: { width: screenWidth, height: screenHeight }, scaleFactor: 1 };
  const at = { x: Number(geometry.X), y: Number(geometry.Y) };
  const size = { width: 1440, height: 900 };

  // [wrapper path in the bridge module, expected answer]; a string starting
  // with "!" is the expected refusal.
  const table = [
    ['appName', 'QuiltBox'],
    ['appIdentifier', 'io.quiltbox.desktop'],
    // The libraries actually loaded, which on this machine are the installed ones.
    ['shellVersion', { webkitgtk: await out('pkg-config', '--modversion', 'webkit2gtk-4.1'), gtk: await out('pkg-config', '--modversion', 'gtk+-3.0') }],
    ['bundleType', null],
    ['supportsMultipleWindows', false],
    ['mainWindow.outerPosition', at],
    // No window manager, so no frame: the content starts where the window does.
    ['mainWindow.innerPosition', at],
    ['mainWindow.outerSize', size],
    ['mainWindow.innerSize', size],
    ['mainWindow.currentMonitor', monitor],
    ['mainWindow.availableMonitors', [monitor]],
    ['mainWindow.scaleFactor', 1],
    ['mainWindow.theme', 'light'],
    ['mainWindow.title', 'Untitled project — QuiltBox'],
    ['mainWindow.isMaximized', false],
    ['mainWindow.isMinimized', false],
    ['mainWindow.isFullscreen', false],
    ['mainWindow.isVisible', true],
    ['mainWindow.isDecorated', true],
    ['mainWindow.isResizable', true],
    ['mainWebview.list', [{ label: 'main', window: 'main' }]],
    ['mainWebview.position', { x: 0, y: 0 }],
    ['mainWebview.size', size],
    ['mainWebview.toggleDevtools', '!The developer tools are not part of QuiltBox.'],
  ];
  const answers = await app.executeAsync(async (paths) => {
    const result = [];
    for (const path of paths) {
      const [group, fn] = path.includes('.') ? path.split('.') : [null, path];
      const call = group ? globalThis.__qbBridge[group][fn] : globalThis.__qbBridge[fn];
      result.push(await call().then((v) => v ?? null, (e) => `!${e.message}`));
    }
    return result;
  }, table.map(([path]) => path));
  assert.deepEqual(Object.fromEntries(table.map(([path], i) => [path, answers[i]])), Object.fromEntries(table));

  // With no window manager, focus follows the pointer until someone sets it;
  // once it is given to the window, the window reports it.
  await out('xdotool', 'windowfocus', '--sync', await app.xWindow());
  let focused;
  for (const end = Date.now() + 5000; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    focused = await app.invoke('window.is_focused');
    if (focused.ok === true) break;
  }
  assert.deepEqual(focused, { ok: true });

  // Emits reach the page's listeners of that name, in order, before the emit
  // answers; a second listener hears each after the first; none after leaving.
  const heard = await app.executeAsync(async () => {
    const b = globalThis.__qbBridge;
    const seen = [];
    const stopFirst = await b.listen('qb-note', (p) => seen.push(`1:${p.n}`));
    const stopSecond = await b.listen('qb-note', (p) => seen.push(`2:${p.n}`));
    await b.emit('qb-note', { n: 1 });
    await b.emitTo('main', 'qb-note', { n: 2 });
    const now = [...seen];
    const elsewhere = await b.emitTo('other', 'qb-note', { n: 3 }).then(() => 'delivered', (e) => e.message);
    await stopFirst();
    await stopSecond();
    await b.emit('qb-note', { n: 4 });
    return { now, elsewhere, after: seen.length };
  });
  assert.deepEqual(heard, {
    now: ['1:1', '2:1', '1:2', '2:2'],
    elsewhere: 'invalid args `target` for command `event.emit_to`: no window or web view is labelled "other"; the only one is "main"',
    after: 4,
  });

  // Application listeners are the same subscriptions: the shell delivers an
  // emit while one is registered and stops when it is removed.
  const raw = await app.executeAsync(async () => {
    const b = globalThis.__qbBridge;
    const host = globalThis.__qbHost;
    const original = host.event;
    const names = [];
    host.event = (n, json) => { names.push(`${n}=${json}`); };
    try {
      await b.invoke('app.register_listener', { event: 'qb-raw' });
      await b.emit('qb-raw', 'a');
      await b.invoke('app.remove_listener', { event: 'qb-raw' });
      await b.emit('qb-raw', 'b');
    } finally {
      host.event = original;
    }
    return names;
  });
  assert.deepEqual(raw, ['qb-raw="a"']);

  // Maximising asks the window manager; a stand-in records the request as one
  // would, and the window reports the state it was given, both ways.
  const wm = spawn(env.QB_E2E_WM_STATE, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((ok, fail) => { wm.stdout.once('data', ok); wm.once('error', fail); });
    for (const expected of [true, false]) {
      assert.deepEqual(await app.invoke('window.toggle_maximize'), { ok: null });
      let state;
      for (const end = Date.now() + 5000; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
        state = await app.invoke('window.is_maximized');
        if (state.ok === expected) break;
      }
      assert.deepEqual(state, { ok: expected });
    }
  } finally {
    wm.kill();
  }

  // Names outside the permission set are still refused by name.
  for (const service of ['window.set_fullscreen', 'webview.eval', 'app.hide', 'event.emit_all']) {
    assert.deepEqual(await app.invoke(service, {}), { error: `Command ${service} not allowed by ACL`, isError: true });
  }
}
