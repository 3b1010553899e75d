// Runs every journey in tests/e2e/journeys against the real program under
// Xvfb, driven by WebKitWebDriver. Usage: node harness.mjs BUILD_DIR [NAME...]

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, startDriver } from './driver.mjs';
import { startUpdateServer } from './update_server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const buildDir = resolve(process.argv[2] ?? 'build');
const only = process.argv.slice(3);
const binary = join(buildDir, 'quiltbox-e2e');
const journeyTimeout = 60000;

const children = [];
function cleanup() {
  for (const child of children.reverse()) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
}
process.on('exit', cleanup);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { cleanup(); process.exit(130); });

// Xvfb picks a free display itself and writes its number to the given fd.
// Between journeys the display has no clients; a server that resets then drops
// any program that connects during the reset, so it never resets.
function startXvfb() {
  return new Promise((ok, fail) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    children.push(xvfb);
    let out = '';
    let err = '';
    xvfb.stderr.on('data', (d) => { err += d; });
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) ok(`:${out.trim()}`);
    });
    xvfb.once('exit', (code) => fail(new Error(`Xvfb exited with ${code}: ${err}`)));
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, fail) => { timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

async function main() {
  const display = await startXvfb();
  const work = mkdtempSync(join(tmpdir(), 'qb-e2e-harness-'));
  const updateServer = await startUpdateServer(work);
  // GTK's dialogs keep their settings in memory here: the test machine has no session bus.
  // Nor do the programs get one (the address leads nowhere): on a bus the program is one
  // per user, and a journey's program would hand itself to an earlier one, or to a
  // QuiltBox the tester has open. A journey that needs a bus starts its own.
  const env = {
    ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory',
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(work, 'no-session-bus')}`,
    QB_E2E_UPDATE_SERVER: updateServer.address, QB_E2E_UPDATE_CA: updateServer.caFile,
    // The recently used list and the recovery files are the tester's own
    // elsewhere; each journey starts with neither.
    XDG_DATA_HOME: join(work, 'data'), XDG_STATE_HOME: join(work, 'state'),
  };
  delete env.WAYLAND_DISPLAY;
  const shots = join(buildDir, 'e2e');
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  const logFile = join(shots, 'driver.log');
  const base = await startDriver(env, logFile, children);

  const files = readdirSync(join(here, 'journeys')).filter((f) => f.endsWith('.mjs')).sort()
    .filter((f) => only.length === 0 || only.some((o) => f.includes(o)));
  let passed = 0;
  let failed = 0;
  for (const file of files) {
    const journey = await import(join(here, 'journeys', file));
    const name = journey.name ?? file;
    const tmp = mkdtempSync(join(tmpdir(), 'qb-e2e-'));
    for (const dir of [env.XDG_DATA_HOME, env.XDG_STATE_HOME]) rmSync(dir, { recursive: true, force: true });
    const started = Date.now();
    let app;
    try {
      // A journey that starts programs itself says so with `export const window = false`.
      if (journey.window !== false) app = await Session.start(base, binary, env);
      updateServer.reset();
      await withTimeout(journey.default({ app, tmp, buildDir, display, env, updateServer }), journeyTimeout, name);
      if (app && !app.closed) await app.screenshot(join(shots, file.replace(/\.mjs$/, '.png')));
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n     ${(e && e.stack) || e}`);
      if (app && !app.closed) await app.screenshot(join(shots, file.replace(/\.mjs$/, '-failed.png'))).catch(() => {});
    } finally {
      if (app) await app.end();
      rmSync(tmp, { recursive: true, force: true });
    }
  }
  updateServer.close();
  rmSync(work, { recursive: true, force: true });
  if (failed > 0) console.log(`---- ${logFile}\n${readFileSync(logFile, 'utf8').trim()}\n----`);
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0 ? 0 : 1;
}

main().then(
  (code) => { cleanup(); process.exit(code); },
  (e) => { console.error(`end-to-end harness: ${e.stack || e}`); cleanup(); process.exit(1); },
);
