// The page cannot hold the window's thread: requests in flight, dialogs open
// at once, dialog buttons, file dialog filters and a call's channels are
// capped with a message, dialog texts are shown shortened, prompt() is
// refused, a server that stops sending times out, and a huge command
// argument is parsed away from the window.
import assert from 'node:assert/strict';
import { pressInDialog } from '../editor_support.mjs';

export const name = 'requests in flight, dialogs, their buttons, filters and texts, channels, read time-outs and huge arguments cannot hold the window';

const url = 'https://updates.quiltbox.io/quiltbox/latest.json';

// Starts fetches in the page without waiting; their outcomes land in window.__fetched.
function startFetches(app, ids, extra = {}) {
  return app.execute((list, u, more) => {
    window.__fetched ??= {};
    for (const id of list) {
      globalThis.__qbBridge.invoke('http.fetch', { id, url: u, method: 'GET', headers: {}, ...more })
        .then((ok) => { window.__fetched[id] = { ok }; }, (e) => { window.__fetched[id] = { error: e.message }; });
    }
  }, ids, url, extra);
}

export default async function ({ app, env, updateServer }) {
  // Requests in flight: the server accepts connections and never speaks.
  updateServer.stall = true;
  const running = Array.from({ length: 16 }, (_, i) => i + 1);
  await startFetches(app, running);
  assert.deepEqual(await app.invoke('http.fetch', { id: 99, url, method: 'GET', headers: {} }),
    { error: 'Too many HTTP requests in flight: at most 16 at a time', isError: true });
  await app.execute((ids) => { for (const id of ids) globalThis.__qbBridge.invoke('http.abort', { id }); }, running);
  const aborted = await app.waitFor(() => Object.keys(window.__fetched).length === 16 && window.__fetched);
  for (const id of running) assert.deepEqual(aborted[id], { error: 'Request cancelled' }, `request ${id}`);
  updateServer.stall = false;

  // Read time-out: headers and part of a body arrive, then nothing; or the
  // request is read and never answered. The connection was up all along.
  const reads = [
    (req, res) => { res.writeHead(200); res.write('{"version":'); },
    () => {},
  ];
  for (const handler of reads) {
    updateServer.handler = handler;
    assert.deepEqual(await app.invoke('http.fetch', { id: 100, url, method: 'GET', headers: {}, connectTimeout: 10000, readTimeout: 300 }),
      { error: 'Read timed out after 300 ms', isError: true });
  }
  for (const readTimeout of [0, -1, 3600001, 1.5, '300']) {
    assert.deepEqual(await app.invoke('http.fetch', { id: 101, url, method: 'GET', readTimeout }), {
      error: 'invalid args `readTimeout` for command `http.fetch`: expected milliseconds from 1 to 3600000', isError: true,
    }, String(readTimeout));
  }

  // Dialog buttons: eight are shown, more are refused before any window appears.
  for (const count of [9, 20000]) {
    const buttons = Array.from({ length: count }, (_, i) => `Choice ${i + 1}`);
    assert.deepEqual(await app.invoke('dialog.message', { message: 'Pick one', title: 'Many buttons', buttons }), {
      error: 'invalid args `buttons` for command `dialog.message`: a message dialog holds at most 8 buttons', isError: true,
    }, `${count} buttons`);
  }
  await app.execute(() => {
    const buttons = Array.from({ length: 8 }, (_, i) => `Choice ${i + 1}`);
    globalThis.__qbBridge.message('Pick one', { title: 'Eight buttons', buttons }).then((label) => { window.__picked = label; });
  });
  await pressInDialog(env, 'Eight buttons', 'Escape');
  assert.equal(await app.waitFor(() => window.__picked), 'Choice 8');

  // A command whose argument text is many megabytes is decoded on a worker:
  // the window answers question after question while it is parsed.
  const huge = await app.executeAsync(async () => {
    const args = JSON.stringify({ path: '/nowhere/huge.quiltbox', pad: new Array(8e6).fill(0) });
    let outcome;
    const call = window.webkit.messageHandlers.qb.postMessage({ cmd: 'open_project', args, channels: [] })
      .then(() => { outcome = 'answered'; }, (e) => { outcome = e.message; });
    let answers = 0;
    while (outcome === undefined) {
      await globalThis.__qbBridge.invoke('app.version');
      answers++;
    }
    await call;
    return { outcome, answers };
  });
  assert.equal(huge.outcome, 'Cannot open project: No such file or directory');
  assert.ok(huge.answers >= 20, `the window answered only ${huge.answers} questions while the argument was parsed`);

  // File dialog filters: more filters, extensions or longer names than a
  // dialog can list quickly are refused before any window appears.
  const refusal = (why) => ({ error: `invalid args \`filters\` for command \`dialog.open\`: ${why}`, isError: true });
  const filterCases = [
    [Array.from({ length: 8000 }, (_, i) => ({ name: `Kind ${i}`, extensions: ['jpg'] })), 'a file dialog holds at most 32 filters'],
    [[{ name: 'Many', extensions: Array.from({ length: 60000 }, (_, i) => `x${i}`) }], 'a filter holds at most 64 extensions'],
    [[{ name: 'N'.repeat(201), extensions: ['jpg'] }], "a filter's name holds at most 200 bytes"],
    [[{ name: 'Long', extensions: ['e'.repeat(33)] }], 'an extension holds at most 32 bytes'],
  ];
  for (const [filters, why] of filterCases) {
    assert.deepEqual(await app.invoke('dialog.open', { title: 'Too many', multiple: false, filters }), refusal(why), why);
  }

  // Long texts are shown shortened, so the dialog answers at once: a message
  // of 100,000 lines and the page's alert() of 16 million characters.
  await app.execute(() => {
    const text = 'x\n'.repeat(100000);
    globalThis.__qbBridge.message(text, { title: 'Many lines' }).then((label) => { window.__manyLines = label; });
  });
  await pressInDialog(env, 'Many lines', 'Return');
  assert.equal(await app.waitFor(() => window.__manyLines), 'OK');
  await app.execute(() => { setTimeout(() => { alert('x'.repeat(16 * 1024 * 1024)); window.__alerted = true; }, 0); });
  await pressInDialog(env, 'QuiltBox', 'Return');
  assert.equal(await app.waitFor(() => window.__alerted), true);
  // prompt() is refused at once; the editor asks nothing that way.
  assert.equal(await app.execute(() => prompt('Name?', 'y'.repeat(1e6))), null);

  // Four dialogs at a time: the fifth, and a confirm() then, are answered at once.
  await app.execute(() => {
    window.__held = [];
    for (let i = 1; i <= 4; i++) globalThis.__qbBridge.message('Wait', { title: `Held ${i}` }).then((l) => window.__held.push(l));
  });
  assert.deepEqual(await app.invoke('dialog.message', { message: 'One more', title: 'Fifth' }),
    { error: 'Too many dialogs open: at most 4 at a time', isError: true });
  assert.deepEqual(await app.invoke('dialog.open', { title: 'Fifth', multiple: false }),
    { error: 'Too many dialogs open: at most 4 at a time', isError: true });
  assert.equal(await app.execute(() => confirm('Really?')), false);
  for (let i = 4; i >= 1; i--) await pressInDialog(env, `Held ${i}`, 'Escape');
  assert.equal(await app.waitFor(() => window.__held.length === 4 && window.__held.join()), 'OK,OK,OK,OK');

  // Channels: a call uses one; a list of 16 million is refused without
  // reading it.
  const channels = await app.executeAsync(async () => {
    const started = performance.now();
    const list = [];
    list.length = 2 ** 24;
    const error = await window.webkit.messageHandlers.qb.postMessage({ cmd: 'update_target', args: '{}', channels: list })
      .then(() => 'answered', (e) => e.message);
    return { error, ms: performance.now() - started };
  });
  assert.equal(channels.error, 'A bridge message holds at most 16 channels.');

  assert.deepEqual(await app.invoke('update_target'), { ok: { platform: 'linux', arch: 'x86_64' } });
}
