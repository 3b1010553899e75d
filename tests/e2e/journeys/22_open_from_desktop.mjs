// Opening a project from the desktop: the program started with a project
// opens it as Open would; on the user's session bus it is one program, so a
// later start hands its project over (asking first about unsaved changes, and
// waiting for a running action) or, without one, raises the window, and ends.
// The command line takes nothing else.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, realpathSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { MAIN_WINDOW_NAME, Session, startDriver } from '../driver.mjs';
import { answerQuestion, clickButton, editorState, focusDialog, makeProject, pressInDialog, waitForStatus, until } from '../editor_support.mjs';

export const name = 'a project named on the command line opens, and a later start hands its project over';
export const window = false;

const run = promisify(execFile);

// A session bus of the journey's own, so that the programs find each other.
function startBus(tmp, children) {
  return new Promise((ok, fail) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(tmp, 'bus')}`],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(bus);
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) ok(out.trim());
    });
    bus.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${code}`)));
  });
}


async function programWindows(env) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_WINDOW_NAME], { env }).catch(() => ({ stdout: '' }));
  return stdout.trim().split('\n').filter(Boolean);
}

const focused = async (env) => (await run('xdotool', ['getwindowfocus'], { env })).stdout.trim();

export default async function ({ buildDir, env, tmp }) {
  const release = join(buildDir, 'quiltbox');

  // Anything but one project is refused before the program starts.
  for (const args of [['--new-window'], ['a.quiltbox', 'b.quiltbox'], ['-x', '--', 'a.quiltbox']]) {
    const refused = await run(release, args, { env }).then(() => null, (e) => e);
    assert.equal(refused?.code, 2, `quiltbox ${args.join(' ')} was not refused`);
    assert.match(refused.stderr, /^quiltbox: (unknown option -|only one PROJECT)[^\n]*\nusage: quiltbox \[PROJECT\]\n$/);
  }

  const projects = join(tmp, 'projects');
  mkdirSync(projects);
  symlinkSync(projects, join(tmp, 'link'));
  makeProject(buildDir, join(projects, 'first.quiltbox'), [], { name: 'First' });
  makeProject(buildDir, join(projects, 'second.quiltbox'), [], { name: 'Second' });
  const first = realpathSync(join(projects, 'first.quiltbox'));
  const second = realpathSync(join(projects, 'second.quiltbox'));

  const children = [];
  // Also when the harness gives up on the journey and exits.
  const stopChildren = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  };
  process.once('exit', stopChildren);
  let app;
  try {
    const address = await startBus(tmp, children);
    const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' };
    const base = await startDriver(busEnv, join(buildDir, 'e2e', '22_open_from_desktop-driver.log'), children);

    // Named through a symbolic link: the editor holds the file's real path.
    app = await Session.start(base, join(buildDir, 'quiltbox-e2e'), busEnv, [join(tmp, 'link', 'first.quiltbox')]);
    await waitForStatus(app, 'Project opened.');
    let state = await editorState(app);
    assert.equal(state.projectPath, first);
    assert.equal(state.project.layouts[0].name, 'First');
    assert.equal(state.dirty, false);
    assert.equal(state.canUndo, false);
    const pid = await app.pid();

    // Unsaved changes: a later start's project waits for the question. A
    // relative name is the starting program's, resolved in its own folder.
    await clickButton(app, 'Add layout');
    await until('the change', async () => (await editorState(app)).dirty);
    for (const discard of [false, true]) {
      const later = await run(release, ['second.quiltbox'], { env: busEnv, cwd: projects, timeout: 10000 });
      assert.equal(later.stderr, '');
      await answerQuestion(env, 'Unsaved changes', discard);
      if (!discard) {
        await until('the question to go', async () => !(await editorState(app)).busy);
        state = await editorState(app);
        assert.equal(state.projectPath, first);
        assert.equal(state.dirty, true);
      }
    }
    // The status line may still read the first project's "Project opened.".
    await until('the second project', async () => (await editorState(app)).projectPath === second);
    await waitForStatus(app, 'Project opened.');
    state = await editorState(app);
    assert.equal(state.projectPath, second);
    assert.equal(state.project.layouts[0].name, 'Second');
    assert.equal(state.dirty, false);

    // Without a project a later start raises the one window and ends.
    const [main] = await programWindows(env);
    const other = spawn(env.QB_E2E_DRAG_SOURCE, ['200', '200', first], { env, stdio: 'ignore' });
    children.push(other);
    const otherWindow = (await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^drag source$'], { env })).stdout.trim().split('\n')[0];
    await run('xdotool', ['windowfocus', '--sync', otherWindow], { env });
    assert.equal(await focused(env), otherWindow);
    await run(release, [], { env: busEnv, timeout: 10000 });
    await until('the window to be raised', async () => (await focused(env)) === main);
    assert.deepEqual(await programWindows(env), [main]);
    assert.equal(await app.pid(), pid);
    state = await editorState(app);
    assert.equal(state.projectPath, second);

    // A project handed over while another action runs (here Open's own
    // dialog) opens once that action has finished; a launcher may name it by
    // its file: address.
    await clickButton(app, 'Open');
    await focusDialog(env, 'Open project');
    await run(release, [pathToFileURL(join(tmp, 'link', 'first.quiltbox')).href], { env: busEnv, timeout: 10000 });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await editorState(app)).projectPath, second);
    await pressInDialog(env, 'Open project', 'Escape');
    await until('the handed-over project', async () => (await editorState(app)).projectPath === first);
    await waitForStatus(app, 'Project opened.');
    assert.equal((await editorState(app)).dirty, false);

    // A flood of files in one call leaves only the newest to open: the page
    // is told of one, opens it and is idle again.
    await app.executeAsync(async () => {
      await globalThis.__qbBridge.listen('open-project', (payload) => {
        (globalThis.__qbNamed ??= []).push(payload.path);
      });
      return true;
    });
    const flood = Array.from({ length: 2000 }, (_, i) => pathToFileURL(i === 1999 ? second : first).href);
    await run('gdbus', ['call', '--session', '--dest', 'io.quiltbox.desktop', '--object-path', '/io/quiltbox/desktop',
      '--method', 'org.gtk.Application.Open', JSON.stringify(flood).replaceAll('"', "'"), '', '{}'],
    { env: busEnv, timeout: 10000 });
    await until('the newest of the flood', async () => {
      const now = await editorState(app);
      return now.projectPath === second && !now.busy;
    });
    await waitForStatus(app, 'Project opened.');
    assert.deepEqual(await app.execute(() => globalThis.__qbNamed), [second]);
  } finally {
    await app?.end();
    process.off('exit', stopChildren);
    stopChildren();
  }
}
