// Host services take arguments nested no deeper than the core's commands do:
// a deeply nested payload is refused by name instead of ending the program.
import assert from 'node:assert/strict';

export const name = 'deeply nested host-service arguments are refused; the program keeps answering';

// Builds the argument text itself: the page's own JSON.stringify could not
// write a value this deep.
function postNested(app, cmd, depth, prefix) {
  return app.executeAsync((c, d, p) => {
    const args = `${p}${'['.repeat(d)}${']'.repeat(d)}}`;
    return window.webkit.messageHandlers.qb.postMessage({ cmd: c, args, channels: [] })
      .then((ok) => ({ ok }), (e) => ({ error: e.message }));
  }, cmd, depth, prefix);
}

export default async function ({ app }) {
  await app.executeAsync(async () => {
    window.__deep = [];
    await globalThis.__qbBridge.listen('deep', (payload) => {
      let depth = 0;
      for (let v = payload; Array.isArray(v); v = v[0]) depth++;
      window.__deep.push(depth);
    });
  });

  // The argument object is one level; its payload may take the other 511.
  assert.deepEqual(await postNested(app, 'event.emit', 511, '{"event":"deep","payload":'), { ok: 'null' });
  assert.deepEqual(await app.execute(() => window.__deep), [511]);

  const refusal = (cmd) => ({ error: `invalid args for command \`${cmd}\`: arguments nested deeper than 512 levels` });
  const attacks = [
    ['event.emit', 512, '{"event":"deep","payload":'],
    ['event.emit', 200000, '{"event":"deep","payload":'],
    ['event.emit_to', 200000, '{"target":"main","event":"deep","payload":'],
    ['dialog.message', 200000, '{"message":"hi","buttons":'],
    ['http.fetch', 200000, '{"id":1,"url":"https://updates.quiltbox.io/quiltbox/latest.json","headers":'],
    ['window.title', 200000, '{"x":'],
  ];
  for (const [cmd, depth, prefix] of attacks) {
    assert.deepEqual(await postNested(app, cmd, depth, prefix), refusal(cmd), `${cmd} at depth ${depth}`);
  }

  // Nothing reached the listener, and the program still answers.
  assert.deepEqual(await app.execute(() => window.__deep), [511]);
  assert.deepEqual(await app.invoke('app.version'), { ok: '1.0.0' });
  await app.executeAsync(() => globalThis.__qbBridge.emit('deep', [[]]));
  assert.deepEqual(await app.execute(() => window.__deep), [511, 2]);
}
