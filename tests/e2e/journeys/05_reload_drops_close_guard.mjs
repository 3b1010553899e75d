// A reloaded page starts without the old page's subscriptions: the guard of
// the page before the reload must not keep the window open.
import assert from 'node:assert/strict';

export const name = 'a reloaded page leaves no stale close guard';

export default async function ({ app }) {
  await app.executeAsync(() => globalThis.__qbBridge.onCloseRequested((event) => event.preventDefault()));
  await app.command('POST', '/refresh', {});
  await app.waitFor(() => document.readyState === 'complete' && !!globalThis.__qbBridge && !window.__guard);
  assert.equal(await app.execute(() => location.href), 'qb://app/index.html');
  await app.requestClose();
  const end = Date.now() + 10000;
  while (await app.xWindow()) {
    if (Date.now() > end) throw new Error('the window stayed open under a guard of the page before the reload');
    await new Promise((r) => setTimeout(r, 50));
  }
  app.closed = true;
}
