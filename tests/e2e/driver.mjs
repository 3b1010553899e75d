// A small W3C WebDriver client for the real program, plus the helpers the
// journeys share. Each journey gets its own program (a fresh session).

import { execFile, spawn } from 'node:child_process';
import { openSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';

// The main window's title as xdotool matches it: the page names the open
// project before the program's name ("Holiday.quiltbox — QuiltBox").
export const MAIN_WINDOW_NAME = '(^| — )QuiltBox$';

const run = promisify(execFile);

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

/** Starts WebKitWebDriver on a free port with `env` (the environment of every
 * program it launches), its and their messages going to `logFile`; the process
 * is added to `children`. Answers the driver's address. */
export async function startDriver(env, logFile, children) {
  const port = await freePort();
  // The driver's and the program's messages go to a log, shown when a journey fails.
  const log = openSync(logFile, 'w');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', log, log] });
  children.push(driver);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) return base;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('WebKitWebDriver did not start');
}

export class Session {
  constructor(base, id, env) {
    this.base = base;
    this.id = id;
    this.env = env;
    // Set by a journey that ended the program itself.
    this.closed = false;
    this.wmClose = env.QB_E2E_WM_CLOSE;
  }

  /** Starts the program through the driver at `base`; `args` follow the
   * driver's own flag on its command line. */
  static async start(base, binary, env, args = []) {
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      }),
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`cannot start a session: ${JSON.stringify(body.value)}`);
    const session = new Session(base, body.value.sessionId, env);
    await session.waitFor(() => document.readyState === 'complete' && !!document.querySelector('#app > *'));
    return session;
  }

  async command(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** Runs a function in the page and answers its (JSON) result. */
  execute(fn, ...args) {
    return this.command('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  /** Runs an async function in the page and answers what it resolves to. */
  executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: value === undefined ? null : value }),
              (e) => done({ thrown: e instanceof Error ? e.message : String(e) }));`;
    return this.command('POST', '/execute/async', { script, args }).then((r) => {
      if ('thrown' in r) throw new Error(`page script failed: ${r.thrown}`);
      return r.ok;
    });
  }

  /** Calls the page's own bridge: {ok: result} or {error: message}. */
  invoke(command, args = {}) {
    return this.executeAsync(
      (cmd, a) => globalThis.__qbBridge.invoke(cmd, a).then((ok) => ({ ok }), (e) => ({ error: e.message, isError: e instanceof Error })),
      command,
      args,
    );
  }

  async waitFor(fn, { timeout = 10000, args = [] } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      let value;
      try {
        value = await this.execute(fn, ...args);
      } catch (e) {
        if (Date.now() > end) throw e;
      }
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  /** The X window of the program, measured by the X server itself. */
  async xWindowGeometry() {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_WINDOW_NAME, 'getwindowgeometry', '--shell'], { env: this.env });
    const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
    return { width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  }

  /** The id of the program's window on the X display, or null once it is gone. */
  async xWindow() {
    const found = await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_WINDOW_NAME], { env: this.env })
      .then(({ stdout }) => stdout.trim().split('\n')[0], () => null);
    return found || null;
  }

  /** The program's process id, as its window announces it. */
  async pid() {
    const window = await this.xWindow();
    if (!window) throw new Error('no QuiltBox window');
    const { stdout } = await run('xdotool', ['getwindowpid', window], { env: this.env });
    return Number(stdout.trim());
  }

  /** Asks the window to close as a window manager would (the test display has none). */
  async requestClose() {
    const window = await this.xWindow();
    if (!window) throw new Error('no QuiltBox window to close');
    await run(this.wmClose, [window], { env: this.env });
  }

  /** A real screenshot of the whole X screen, a frame after the last change. */
  async screenshot(file) {
    await this.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await run('import', ['-window', 'root', file], { env: this.env });
  }

  async end() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => {});
  }
}

/** Starts the program (its automation twin in `buildDir`) with `args` through
 * a driver of its own, whose log is BUILD_DIR/e2e/LABEL-driver.log, for a
 * journey that starts it itself; runs `use(app, children)` and then ends the
 * program, its driver and whatever `use` added to `children`. */
export async function withProgram({ buildDir, env, label, args = [] }, use) {
  const children = [];
  const stop = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  };
  process.once('exit', stop);
  let app;
  try {
    const base = await startDriver(env, join(buildDir, 'e2e', `${label}-driver.log`), children);
    app = await Session.start(base, join(buildDir, 'quiltbox-e2e'), env, args);
    return await use(app, children);
  } finally {
    if (app) await app.end();
    stop();
    process.removeListener('exit', stop);
  }
}
