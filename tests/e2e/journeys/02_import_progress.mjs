// A worker command with a progress channel, end to end: the page saves a new
// project, imports three real photos and receives every progress message in
// order before the answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

export const name = 'import through the bridge reports progress in order';

export default async function ({ app, tmp }) {
  const sources = ['red', 'green', 'blue'].map((colour, i) => {
    const file = join(tmp, `${colour}.jpg`);
    execFileSync('convert', ['-size', `${64 + i}x48`, `xc:${colour}`, file]);
    return file;
  });
  const projectPath = join(tmp, 'Trip.quiltbox');

  const outcome = await app.executeAsync(async (path, photos) => {
    const { invoke, Channel } = globalThis.__qbBridge;
    const project = {
      version: 1,
      assets: [],
      layouts: [{ id: 'L1', name: 'Layout 1', pieces: 49, widthCm: 18, heightCm: 18, borderMm: 2, borderColor: '#ffffff', slots: [] }],
    };
    await invoke('save_project', { path, project });
    const channel = new Channel();
    const progress = [];
    channel.onmessage = (m) => progress.push(m);
    const imported = await invoke('import_images', { path, project, sources: photos, onProgress: channel, target: null });
    return { progress, assets: imported.assets.map((a) => [a.name, a.path, a.width, a.height]) };
  }, projectPath, sources);

  assert.deepEqual(outcome.progress, [
    { completed: 1, total: 3, name: 'red.jpg' },
    { completed: 2, total: 3, name: 'green.jpg' },
    { completed: 3, total: 3, name: 'blue.jpg' },
  ]);
  assert.equal(outcome.assets.length, 3);
  assert.deepEqual(outcome.assets.map(([, , w, h]) => [w, h]), [[64, 48], [65, 48], [66, 48]]);
  const media = readdirSync(join(tmp, 'Media')).filter((f) => !f.startsWith('.')).sort();
  assert.deepEqual(media, outcome.assets.map(([, path]) => path.slice('Media/'.length)).sort());
}
