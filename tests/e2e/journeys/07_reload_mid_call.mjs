// A page reloaded while its calls still run: the new page's calls reuse the
// same channel and request numbers, and must see nothing of the old page's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const name = 'a page reloaded mid-call gets none of the old calls\' progress or requests';

const manifestUrl = 'https://updates.quiltbox.io/quiltbox/latest.json';

// Distinct photos cheaply: one large JPEG with a different trailing byte each.
function photos(tmp, prefix, count) {
  const base = join(tmp, 'base.jpg');
  if (!photos.bytes) {
    execFileSync('convert', ['-size', '6000x4000', 'gradient:orange-navy', base]);
    photos.bytes = readFileSync(base);
  }
  return Array.from({ length: count }, (_, i) => {
    const file = join(tmp, `${prefix}${String(i).padStart(2, '0')}.jpg`);
    writeFileSync(file, Buffer.concat([photos.bytes, Buffer.from([i])]));
    return file;
  });
}

function startImport(app, path, sources) {
  return app.executeAsync(async (p, s) => {
    const { invoke, Channel } = globalThis.__qbBridge;
    const project = { version: 1, assets: [], layouts: [] };
    await invoke('save_project', { path: p, project });
    const channel = new Channel();
    window.__progress = [];
    channel.onmessage = (m) => window.__progress.push(m);
    window.__import = invoke('import_images', { path: p, project, sources: s, onProgress: channel })
      .then(() => 'ok', (e) => `error: ${e.message}`);
    return channel.id;
  }, path, sources);
}

async function reload(app) {
  await app.command('POST', '/refresh', {});
  await app.waitFor(() => document.readyState === 'complete' && !!globalThis.__qbBridge && !window.__progress);
}

export default async function ({ app, tmp, updateServer }) {
  const old = photos(tmp, 'old', 40);
  const fresh = photos(tmp, 'new', 8);

  const oldChannel = await startImport(app, join(tmp, 'Old.quiltbox'), old);
  await app.waitFor(() => window.__progress.length > 0);
  await reload(app);
  const newChannel = await startImport(app, join(tmp, 'New.quiltbox'), fresh);
  assert.equal(newChannel, oldChannel, 'the test needs the new channel to reuse the old number');
  assert.equal(await app.executeAsync(() => window.__import), 'ok');
  const progress = await app.execute(() => window.__progress);
  assert.deepEqual(progress.map((m) => `${m.completed}/${m.total} ${m.name}`),
    fresh.map((f, i) => `${i + 1}/${fresh.length} ${f.slice(tmp.length + 1)}`));

  // A manifest request of the old page that never connects does not block
  // or steal the new page's first request.
  updateServer.stall = true;
  await app.execute((url) => {
    globalThis.__qbBridge.httpGet(url, { connectTimeout: 60000 }).catch(() => {});
  }, manifestUrl);
  await new Promise((r) => setTimeout(r, 300));
  await reload(app);
  updateServer.stall = false;
  const answer = await app.executeAsync((url) => globalThis.__qbBridge.httpGet(url, { connectTimeout: 10000 })
    .then((r) => r.status, (e) => `error: ${e.message}`), manifestUrl);
  assert.equal(answer, 404);

  // The program is still whole.
  assert.deepEqual(await app.invoke('app.version'), { ok: '1.0.0' });
}
