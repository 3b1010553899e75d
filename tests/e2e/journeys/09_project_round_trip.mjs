// The storage, preview and export commands end to end from the page: save a
// project, import a photo onto a slot, open it again, save it into another
// folder, ask for a preview and export a PNG with its progress.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

export const name = 'a project is saved, opened, saved elsewhere, previewed and exported from the page';

export default async function ({ app, tmp }) {
  const photo = join(tmp, 'beach.jpg');
  execFileSync('convert', ['-size', '300x200', 'gradient:skyblue-sandybrown', photo]);
  const first = join(tmp, 'one', 'Beach.quiltbox');
  const second = join(tmp, 'two', 'Beach copy.quiltbox');
  mkdirSync(join(tmp, 'one'));
  mkdirSync(join(tmp, 'two'));
  const output = join(tmp, 'print.png');

  const outcome = await app.executeAsync(async (path, copyPath, source, out) => {
    const { invoke, Channel } = globalThis.__qbBridge;
    const slot = { id: 'S1', assetId: null, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false };
    const project = {
      version: 1,
      assets: [],
      layouts: [{ id: 'L1', name: 'Layout 1', pieces: 0, widthCm: 10, heightCm: 10, borderMm: 5, borderColor: '#102030', slots: [slot] }],
    };
    const refused = await invoke('save_project', { path: 'relative.quiltbox', project }).catch((e) => e.message);
    await invoke('save_project', { path, project });
    const silent = new Channel();
    const imported = await invoke('import_images', {
      path, project, sources: [source], onProgress: silent, target: { layoutId: 'L1', slotId: 'S1' },
    });
    const opened = await invoke('open_project', { path });
    await invoke('save_project_as', { oldPath: path, newPath: copyPath, project: opened });
    const asset = opened.assets[0];
    const preview = await invoke('image_preview', { path: copyPath, relative: asset.path, width: asset.width, height: asset.height });
    const channel = new Channel();
    const progress = [];
    channel.onmessage = (m) => progress.push(m);
    const exported = await invoke('export_layout', { path: copyPath, project: opened, layoutId: 'L1', output: out, dpi: 100, onProgress: channel });
    const badDpi = await invoke('export_layout', { path: copyPath, project: opened, layoutId: 'L1', output: out, dpi: 601, onProgress: new Channel() })
      .catch((e) => e.message);
    return { refused, imported, opened, preview: preview.slice(0, 22), previewLength: preview.length, exported, progress, badDpi };
  }, first, second, photo, output);

  assert.equal(outcome.refused, 'Project path must be absolute');
  assert.deepEqual(outcome.opened, outcome.imported);
  const asset = outcome.opened.assets[0];
  assert.deepEqual([asset.name, asset.width, asset.height], ['beach.jpg', 300, 200]);
  assert.equal(outcome.opened.layouts[0].slots[0].assetId, asset.id);

  // The copy's folder holds the photo and a project file that reads back as the same document.
  assert.ok(existsSync(join(tmp, 'two', asset.path)));
  assert.equal(readFileSync(second, 'utf8'), readFileSync(first, 'utf8'));

  assert.equal(outcome.preview, 'data:image/png;base64,');
  assert.ok(outcome.previewLength > 100);
  assert.equal(readdirSync(join(tmp, 'two', 'Media', '.quiltbox-previews')).length, 1);

  assert.equal(outcome.exported, null);
  assert.deepEqual(outcome.progress.at(-1), { phase: 'encoding' });
  const rendering = outcome.progress.slice(0, -1);
  assert.ok(rendering.length >= 2);
  assert.deepEqual(rendering.at(-1), { phase: 'rendering', completed: 1000, total: 1000 });
  assert.equal(outcome.badDpi, 'DPI must be between 1 and 600');

  // 10 cm at 100 DPI is 394 pixels a side; the corner is border, the centre photo.
  const size = execFileSync('identify', ['-format', '%w %h %[units] %x', output], { encoding: 'utf8' });
  assert.match(size, /^394 394 PixelsPerCentimeter 39\.3[67]/);
  const corner = execFileSync('convert', [output, '-format', '%[pixel:p{0,0}]', 'info:'], { encoding: 'utf8' });
  assert.match(corner, /\(16,32,48\)|#102030/i);
}
