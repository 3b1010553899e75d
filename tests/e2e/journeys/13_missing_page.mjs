// A missing page of the program's own origin is the program's small 404
// document, under the same content policy; the bridge answers only the
// editor's own files, and the editor comes back by its link.
import assert from 'node:assert/strict';

export const name = 'a missing page is the program\'s 404 document: policy kept, bridge refused';

// The raw bridge handler, as any script of the document would reach it.
function postToBridge(app, cmd) {
  return app.executeAsync((c) => window.webkit.messageHandlers.qb.postMessage({ cmd: c, args: '{}', channels: [] })
    .then((ok) => ({ ok }), (e) => ({ error: e.message })), cmd);
}

export default async function ({ app }) {
  await app.execute(() => { location.href = '/no/such/page.html'; });
  await app.waitFor(() => location.href === 'qb://app/no/such/page.html' && document.readyState === 'complete');
  assert.equal(await app.execute(() => document.title), 'QuiltBox');
  assert.equal(await app.execute(() => document.querySelector('h1')?.textContent), 'Page not found');

  const policy = await app.execute(() => {
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.body.append(inline);
    let evalRan = false;
    try { evalRan = eval('true'); } catch { /* blocked */ }
    return { inlineRan: !!window.__inlineRan, evalRan };
  });
  assert.deepEqual(policy, { inlineRan: false, evalRan: false });
  for (const cmd of ['update_target', 'app.version']) {
    assert.deepEqual(await postToBridge(app, cmd), { error: 'The bridge answers only the QuiltBox page.' }, cmd);
  }

  // Its link leads back to the editor, which the bridge answers again.
  await app.execute(() => document.querySelector('a').click());
  await app.waitFor(() => location.href === 'qb://app/index.html' && !!document.querySelector('#app > *'));
  assert.deepEqual(await postToBridge(app, 'update_target'), { ok: '{"platform":"linux","arch":"x86_64"}' });
  assert.deepEqual(await app.invoke('app.version'), { ok: '1.0.0' });
}
