// The program users run (not the automation twin): it fails to start
// without a display with the one message, and when it starts it shows the
// page and opens no inspector port whatever the environment says.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { connect } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';

export const name = 'release program: start-up failure, page shown, no inspector';
export const window = false;

const run = promisify(execFile);

function portAnswers(port) {
  return new Promise((ok) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); ok(true); });
    socket.once('error', () => ok(false));
  });
}

async function pixel(env, x, y) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { env });
  return stdout.match(/#([0-9A-F]{6})/i)[1].toLowerCase();
}

export default async function ({ buildDir, env }) {
  const headless = () => {
    const out = { ...env };
    delete out.DISPLAY;
    delete out.WAYLAND_DISPLAY;
    return out;
  };
  const binary = join(buildDir, 'quiltbox');

  // As GNU programs answer, even without a display and whatever follows.
  const version = await run(binary, ['--version'], { env: headless() });
  assert.equal(version.stdout, 'quiltbox 1.0.0\n');
  for (const args of [['--help'], ['--help', 'a.quiltbox', 'b.quiltbox']]) {
    const help = await run(binary, args, { env: headless() });
    assert.match(help.stdout, /^Usage: quiltbox \[PROJECT\]\n[\s\S]*--version/);
  }
  const bad = await run(binary, ['--bogus'], { env: headless() }).then(() => null, (e) => e);
  assert.equal(bad?.code, 2);

  const failure = await run(binary, [], { env: headless() }).then(() => null, (e) => e);
  assert.ok(failure, 'started without a display');
  assert.notEqual(failure.code, 0);
  assert.match(failure.stderr, /^error while running QuiltBox: \S/);

  const inspectorPort = 20000 + Math.floor(Math.random() * 20000);
  const program = spawn(binary, [], {
    env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort + 1}` },
    stdio: 'ignore',
  });
  try {
    // The side panel's colour appears once the page has rendered.
    const end = Date.now() + 15000;
    let seen = '';
    while (Date.now() < end) {
      seen = await pixel(env, 6, 700).catch(() => '');
      if (seen === 'f9f9f6') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(seen, 'f9f9f6', 'the page never appeared');
    assert.equal(program.exitCode, null);
    assert.equal(await portAnswers(inspectorPort), false, 'inspector HTTP port open');
    assert.equal(await portAnswers(inspectorPort + 1), false, 'inspector port open');
  } finally {
    program.kill('SIGTERM');
  }
}
