// An answer's body is bounded after content decoding: a small compressed
// answer that unpacks to far more, a large plain one, or one that never ends
// is refused once it passes the limit, without the program holding more.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

export const name = 'answer bodies are bounded after decoding: a gzip bomb is refused, memory stays flat';

const url = 'https://updates.quiltbox.io/quiltbox/latest.json';
const limit = 4 << 20;
const tooLarge = { error: 'Response body larger than 4 MiB', isError: true };

function get(app, id) {
  return app.invoke('http.fetch', { id, url, method: 'GET', headers: {}, connectTimeout: 10000 });
}

// The most memory the program's own process has held so far, in bytes.
async function peakMemory(app) {
  const status = readFileSync(`/proc/${await app.pid()}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

export default async function ({ app, updateServer }) {
  // Exactly at the limit passes whole.
  const full = 'x'.repeat(limit);
  updateServer.handler = (req, res) => { res.writeHead(200, { 'content-length': limit }); res.end(full); };
  const atLimit = await get(app, 1);
  assert.equal(atLimit.ok?.body.length, limit);

  const before = await peakMemory(app);

  // 512 MiB of zeros travel as half a megabyte.
  const bomb = gzipSync(Buffer.alloc(512 << 20), { level: 9 });
  updateServer.handler = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip', 'content-length': bomb.length });
    res.end(bomb);
  };
  assert.deepEqual(await get(app, 2), tooLarge);

  // One byte past the limit, plain.
  updateServer.handler = (req, res) => { res.writeHead(200, { 'content-length': limit + 1 }); res.end(`${full}x`); };
  assert.deepEqual(await get(app, 3), tooLarge);

  // A body that goes past the limit and then neither ends nor sends more: the
  // refusal does not wait for the rest.
  updateServer.handler = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.write(Buffer.alloc(limit + 65536, 0x20));
  };
  const started = Date.now();
  assert.deepEqual(await get(app, 4), tooLarge);
  assert.ok(Date.now() - started < 5000, `the refusal took ${Date.now() - started} ms`);

  assert.ok(await peakMemory(app) - before < 64 << 20,
    `the program grew by ${(await peakMemory(app) - before) >> 20} MiB`);

  // The program still answers, and a small manifest still arrives.
  assert.deepEqual(await app.invoke('app.version'), { ok: '1.0.0', });
  updateServer.handler = (req, res) => { res.writeHead(200); res.end('{"version":"1.0.0"}'); };
  assert.equal((await get(app, 5)).ok?.body, '{"version":"1.0.0"}');
}
