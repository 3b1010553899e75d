// Under a real window manager, with real X input: the title bar names the
// project and marks unsaved changes, the window manager takes Alt-drag for
// moving the window, so Layer mode's Move toggle moves the slot instead,
// Ctrl+S saves, F1 shows the keys and Ctrl+Q closes through the close guard.
// A screenshot: BUILD_DIR/e2e/26_desktop_keys_under_wm-screen.png.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, startDriver } from '../driver.mjs';
import { answerQuestion, editorState, focusDialog, makeProject, pressInDialog, until, waitForStatus } from '../editor_support.mjs';

export const name = 'title, Move toggle instead of Alt-drag, Ctrl+S, F1 and Ctrl+Q under a window manager';
export const window = false;

const run = promisify(execFile);
const wmConfig = `<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off"><TaskList maxwidth="400"/></Tray>
  <WindowStyle><Height>28</Height></WindowStyle>
</JWM>
`;

export default async function ({ buildDir, env, tmp }) {
  // A name of its own: a program another journey left behind is no concern.
  const project = join(tmp, 'Keys.quiltbox');
  makeProject(buildDir, project, [], { cols: 2, rows: 1 });
  writeFileSync(join(tmp, 'jwmrc'), wmConfig);
  const children = [];
  const wm = spawn('jwm', ['-f', join(tmp, 'jwmrc')], { env: { ...env, HOME: tmp }, stdio: 'ignore' });
  children.push(wm);
  const stopChildren = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  };
  process.once('exit', stopChildren);
  const x = (...args) => run('xdotool', args.map(String), { env });
  let app;
  try {
    await until('the window manager', async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'));
    const base = await startDriver(env, join(buildDir, 'e2e', '26_desktop_keys_under_wm-driver.log'), children);
    app = await Session.start(base, join(buildDir, 'quiltbox-e2e'), env, [project]);
    await waitForStatus(app, 'Project opened.');
    const id = await until('the window', async () =>
      (await x('search', '--onlyvisible', '--name', '^Keys\\.quiltbox — QuiltBox$').catch(() => ({ stdout: '' }))).stdout.trim().split('\n')[0], 10000);
    const title = async () => (await x('getwindowname', id)).stdout.replace(/\n$/, '');
    // Where the page's CSS pixels are on the screen: the frame moves the client.
    const origin = async () => {
      const { stdout } = await run('xwininfo', ['-id', id], { env });
      return [Number(stdout.match(/Absolute upper-left X: +(-?\d+)/)[1]), Number(stdout.match(/Absolute upper-left Y: +(-?\d+)/)[1])];
    };
    const onScreen = async ([px, py]) => {
      const [ox, oy] = await origin();
      return [Math.round(ox + px), Math.round(oy + py)];
    };
    const slotCentre = () => app.execute(() => {
      const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
      const s = globalThis.__qbEditor.project.value.layouts[0].slots[0];
      return [r.left + (s.x + s.w / 2) * r.width, r.top + (s.y + s.h / 2) * r.height];
    });
    const firstSlot = async () => (await editorState(app)).project.layouts[0].slots[0];

    // Select the first slot and shrink it, so that it has room to move.
    const [cx, cy] = await onScreen(await slotCentre());
    await x('mousemove', '--sync', cx, cy, 'click', 1);
    await until('the slot selected', async () => (await editorState(app)).selectedSlotId === 'S0', 5000);
    await app.execute(() => {
      globalThis.__qbEditor.resizeMode.value = 'free';
      globalThis.__qbEditor.edit((p) => { Object.assign(p.layouts[0].slots[0], { w: 0.3, h: 0.6, x: 0.05, y: 0.2 }); });
    });
    await until('unsaved changes in the title', async () => (await title()) === 'Keys.quiltbox • — QuiltBox', 5000);
    const before = await firstSlot();

    // Alt-drag: the window manager moves the window; the slot stays.
    const windowAt = await origin();
    const [ax, ay] = await onScreen(await slotCentre());
    await x('mousemove', '--sync', ax, ay, 'keydown', 'alt', 'mousedown', 1, 'sleep', 0.1,
      'mousemove', '--sync', ax + 60, ay + 40, 'sleep', 0.1, 'mouseup', 1, 'keyup', 'alt', 'sleep', 0.3);
    const movedWindow = await origin();
    assert.notDeepEqual(movedWindow, windowAt, 'the window manager did not take Alt-drag');
    assert.deepEqual(await firstSlot(), before);

    // The Move toggle: a plain drag moves the slot.
    await app.execute(() => {
      const move = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Move');
      move.scrollIntoView();
    });
    const toggle = await app.execute(() => {
      const r = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Move').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    const [tx, ty] = await onScreen(toggle);
    await x('mousemove', '--sync', tx, ty, 'click', 1);
    await until('Move pressed', async () => app.execute(() => globalThis.__qbEditor.moveTool.value), 5000);
    const width = await app.execute(() => document.querySelector('.cv-layout-canvas').getBoundingClientRect().width);
    const [mx, my] = await onScreen(await slotCentre());
    const dx = Math.round(width * 0.1);
    await x('mousemove', '--sync', mx, my, 'mousedown', 1, 'sleep', 0.1, 'mousemove', '--sync', mx + dx / 2, my, 'sleep', 0.1,
      'mousemove', '--sync', mx + dx, my, 'sleep', 0.1, 'mouseup', 1, 'sleep', 0.2);
    const after = await firstSlot();
    assert.ok(Math.abs(after.x - (before.x + 0.1)) < 0.01, `the slot moved from ${before.x} to ${after.x}`);
    assert.deepEqual([after.y, after.w, after.h], [before.y, before.w, before.h]);

    // Ctrl+S saves where the project is; the title loses its mark.
    // Keys go to the focused window as a keyboard's would, not as sent events.
    await x('windowactivate', '--sync', id);
    await x('key', 'ctrl+s');
    await waitForStatus(app, 'Project saved.');
    await until('the saved title', async () => (await title()) === 'Keys.quiltbox — QuiltBox', 5000);
    assert.ok(Math.abs(JSON.parse(readFileSync(project, 'utf8')).layouts[0].slots[0].x - after.x) < 1e-9);

    // F1 lists the keys, in Linux's names.
    await x('key', 'F1');
    await focusDialog(env, 'Keyboard shortcuts');
    await run('import', ['-window', 'root', join(buildDir, 'e2e', '26_desktop_keys_under_wm-screen.png')], { env });
    await pressInDialog(env, 'Keyboard shortcuts', 'Return');

    // Ctrl+Q with unsaved changes asks first; Yes closes the program.
    await app.execute(() => globalThis.__qbEditor.edit((p) => { p.layouts[0].borderMm = 5; }));
    await until('unsaved changes in the title', async () => (await title()).includes('•'), 5000);
    await x('windowactivate', '--sync', id);
    await x('key', 'ctrl+q');
    await answerQuestion(env, 'Unsaved changes', true);
    await until('the program to close', async () => !(await x('search', '--onlyvisible', '--name', '^Keys\\.quiltbox').then((r) => r.stdout.trim(), () => '')), 10000);
    app.closed = true;
  } finally {
    if (app && !app.closed) await app.end();
    stopChildren();
    process.removeListener('exit', stopChildren);
  }
}
