// The page's HTTP client against a local server posing as the update host:
// status, headers and body come back; redirects are answered, not followed;
// a connection that never completes times out; an abort cancels.
import assert from 'node:assert/strict';

export const name = 'manifest requests: answer, redirect, connection time-out, abort';

const manifestUrl = 'https://updates.quiltbox.io/quiltbox/latest.json';

// Runs httpGet in the page: {ok: response} or {error: message}.
function get(app, options = {}) {
  return app.executeAsync((url, opts) => {
    const { headers, connectTimeout, abortAfter } = opts;
    const signal = abortAfter === undefined ? undefined : AbortSignal.timeout(abortAfter);
    return globalThis.__qbBridge.httpGet(url, { headers, connectTimeout, signal })
      .then((ok) => ({ ok }), (e) => ({ error: e.message }));
  }, manifestUrl, options);
}

export default async function ({ app, updateServer }) {
  const manifest = '{"version":"1.2.0","platforms":{}}';
  updateServer.handler = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'x-served-by': 'test' });
    res.end(manifest);
  };
  const answer = await get(app, { headers: { 'Cache-Control': 'no-cache' }, connectTimeout: 10000 });
  assert.equal(answer.ok?.status, 200, JSON.stringify(answer));
  assert.equal(answer.ok.body, manifest);
  assert.equal(answer.ok.headers['x-served-by'], 'test');
  assert.equal(updateServer.requests.length, 1);
  assert.equal(updateServer.requests[0].method, 'GET');
  assert.equal(updateServer.requests[0].url, '/quiltbox/latest.json');
  assert.equal(updateServer.requests[0].headers['cache-control'], 'no-cache');

  updateServer.requests = [];
  updateServer.handler = (req, res) => {
    res.writeHead(302, { location: '/quiltbox/elsewhere.json' });
    res.end();
  };
  const redirect = await get(app);
  assert.equal(redirect.ok?.status, 302, JSON.stringify(redirect));
  assert.deepEqual(updateServer.requests.map((r) => r.url), ['/quiltbox/latest.json']);

  updateServer.stall = true;
  const started = Date.now();
  assert.deepEqual(await get(app, { connectTimeout: 400 }), { error: 'Connection timed out after 400 ms' });
  assert.ok(Date.now() - started < 5000);
  updateServer.stall = false;

  updateServer.handler = (req, res) => {
    res.writeHead(200);
    res.write('{"version":');
    setTimeout(() => res.end('"9.9.9"}'), 5000).unref();
  };
  assert.deepEqual(await get(app, { connectTimeout: 10000, abortAfter: 300 }), { error: 'Request cancelled' });

  // The scope holds for headers too: no line breaks that would add headers of the page's choosing.
  const injected = await get(app, { headers: { 'X-A': 'ok\r\nX-Injected: 1' } });
  assert.match(injected.error, /^invalid args `headers` for command `http.fetch`/);
}
