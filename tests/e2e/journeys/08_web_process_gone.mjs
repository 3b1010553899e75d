// When the page's web process dies, no script is left to answer a close
// request: the window must still close when the user asks.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

export const name = 'the window closes after the page\'s process has died';

const run = promisify(execFile);

export default async function ({ app, env }) {
  await app.executeAsync(() => globalThis.__qbBridge.onCloseRequested((event) => event.preventDefault()));
  const { stdout: program } = await run('xdotool', ['getwindowpid', await app.xWindow()], { env });
  const { stdout: children } = await run('ps', ['--ppid', program.trim(), '-o', 'pid=,comm=']);
  const web = children.split('\n').map((l) => l.trim().split(/\s+/)).find(([, comm]) => comm?.startsWith('WebKitWebProces'));
  assert.ok(web, children);
  process.kill(Number(web[0]), 'SIGKILL');
  await new Promise((r) => setTimeout(r, 500));
  await app.requestClose();
  const end = Date.now() + 10000;
  while (await app.xWindow()) {
    if (Date.now() > end) throw new Error('the window stayed open with no page to decide the close');
    await new Promise((r) => setTimeout(r, 50));
  }
  app.closed = true;
}
