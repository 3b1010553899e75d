// Files dragged from another program over the window reach the page as
// enter/over/drop (or leave) events with their paths and page positions.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { pressInDialog } from '../editor_support.mjs';

export const name = 'file drags over the window become drop events for the page';

const run = promisify(execFile);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export default async function ({ app, tmp, env }) {
  const files = [join(tmp, 'beach.jpg'), join(tmp, 'with space #1.png')];
  for (const f of files) writeFileSync(f, 'x');
  const source = spawn(env.QB_E2E_DRAG_SOURCE, ['1600', '100', ...files], { env, stdio: 'ignore' });
  const xdotool = (...args) => run('xdotool', args, { env });
  try {
    await xdotool('search', '--sync', '--onlyvisible', '--name', '^drag source$');
    await app.executeAsync(async () => {
      window.__drops = [];
      await globalThis.__qbBridge.onDragDrop((e) => window.__drops.push(e));
    });
    const dragFromSource = async (path) => {
      await xdotool('mousemove', '1700', '200');
      await xdotool('mousedown', '1');
      for (const [x, y] of [[1690, 205], [1670, 215], ...path]) {
        await xdotool('mousemove', String(x), String(y));
        await pause(60);
      }
    };

    // Over the window and dropped.
    await dragFromSource([[1300, 300], [900, 380], [700, 400], [705, 402]]);
    await app.waitFor(() => window.__drops.some((e) => e.type === 'over'));
    await xdotool('mousemove', '710', '410');
    await pause(60);
    await xdotool('mouseup', '1');
    const dropped = await app.waitFor(() => window.__drops.some((e) => e.type === 'drop') && window.__drops);
    assert.deepEqual(dropped[0], { type: 'enter', paths: files, position: dropped[0].position });
    assert.ok(dropped.slice(1, -1).every((e) => e.type === 'over'), JSON.stringify(dropped));
    assert.deepEqual(dropped.at(-1), { type: 'drop', paths: files, position: { x: 710, y: 410 } });

    // The editor imports what is dropped, asking first where to save the
    // never-saved project; cancelling that imports nothing.
    await pressInDialog(env, 'Save project', 'Escape');
    await app.waitFor(() => !globalThis.__qbEditor.busy.value);

    // Over the window and back out: enter, then leave, no drop.
    await app.execute(() => { window.__drops = []; });
    await dragFromSource([[1300, 300], [900, 380], [905, 385]]);
    await app.waitFor(() => window.__drops.some((e) => e.type === 'over'));
    await xdotool('mousemove', '1500', '300');
    await pause(60);
    await xdotool('mousemove', '1700', '200');
    const left = await app.waitFor(() => window.__drops.some((e) => e.type === 'leave') && window.__drops);
    await xdotool('mouseup', '1');
    assert.equal(left[0].type, 'enter');
    assert.deepEqual(left.at(-1), { type: 'leave' });
    assert.ok(!left.some((e) => e.type === 'drop'));
    // The page is still the editor: WebKit did not open a dropped file.
    assert.equal(await app.execute(() => location.href), 'qb://app/index.html');
  } finally {
    source.kill('SIGTERM');
  }
}
