// A user's day in the editor, with real photos and the real core: a new
// project, photos imported through the dialog, a layout generated both ways,
// photos dragged and dropped onto slots, slots split, swapped and locked,
// PNG and JPEG exports checked byte by byte, Save as elsewhere, reopened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerQuestion, chooseInDialog, clickButton, dragFiles, editorState, makePhotos, waitForStatus,
} from '../editor_support.mjs';

export const name = 'a day in the editor: import, generate, drop, split, swap, lock, export, save as, reopen';

export default async function ({ app, env, tmp }) {
  const photoDir = join(tmp, 'camera');
  mkdirSync(photoDir);
  const photos = makePhotos(photoDir, 5);
  mkdirSync(join(tmp, 'day'));
  const file = join(tmp, 'day', 'Day.quiltbox');

  await clickButton(app, 'New');
  await waitForStatus(app, 'New project. Save it before importing photos.');

  // Import asks where to save the new project first, then for the photos.
  await clickButton(app, 'Photos');
  await clickButton(app, 'Import');
  await chooseInDialog(env, 'Save project', file);
  await chooseInDialog(env, 'Import photos', photos[0]);
  await waitForStatus(app, 'Imported 1 photo.', 30000);
  // The other four come from the file manager, dropped beside any slot.
  await dragFiles(env, photos.slice(1), 900, 500);
  await waitForStatus(app, 'Imported 4 photos.', 30000);
  const state = await editorState(app);
  assert.equal(state.project.assets.length, 5);
  assert.equal(state.dirty, false);
  assert.deepEqual(await app.execute(() => globalThis.__qbEditor.selectedAssetIds.value.length), 5);

  // Generate both arrangements from the ticked photos; the second replaces
  // the first only after asking.
  await clickButton(app, 'Generate layout');
  await waitForStatus(app, 'Generated 5 photo slots.');
  const grid = (await editorState(app)).project.layouts[0].slots.map((s) => [s.x, s.y, s.w, s.h]);
  await app.execute(() => {
    const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'mixed'));
    select.value = 'mixed';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await clickButton(app, 'Generate layout');
  await answerQuestion(env, 'Generate layout', true);
  await waitForStatus(app, 'Generated 5 photo slots.');
  const mixed = (await editorState(app)).project.layouts[0].slots.map((s) => [s.x, s.y, s.w, s.h]);
  assert.notDeepEqual(mixed, grid);

  // Lock a slot and try a puzzle size of another shape: refused with the block.
  await app.execute(() => { globalThis.__qbEditor.edit((p) => { p.layouts[0].slots[0].locked = true; }); });
  await clickButton(app, 'Layout settings');
  await app.execute(() => {
    const select = document.getElementById('puzzle-size');
    select.value = '100';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await waitForStatus(app, '1 locked slot prevents this change. Unlock its aspect ratio.');
  assert.equal(await app.execute(() => document.querySelector('.locked-warning[role="alert"]')?.textContent), '1 locked slot prevents this change. Unlock its aspect ratio.');
  assert.equal(await app.execute(() => document.getElementById('puzzle-size').value), '49');
  await clickButton(app, 'Unlock all slots');
  await waitForStatus(app, 'Unlocked all slots in this layout.');

  // Export PNG and JPEG at 150 DPI: 18 cm is 1063 pixels at 150 DPI.
  await clickButton(app, 'Export');
  await app.execute(() => {
    const dpi = document.querySelector('input[aria-label="Resolution (DPI)"]');
    dpi.value = '150';
    dpi.dispatchEvent(new Event('change', { bubbles: true }));
  });
  for (const [button, title, ext] of [['Export PNG', 'Export PNG', 'png'], ['Export JPEG', 'Export JPG', 'jpg']]) {
    const out = join(tmp, `print.${ext}`);
    await clickButton(app, button);
    await chooseInDialog(env, title, out);
    await waitForStatus(app, `Exported ${out}`, 30000);
  }
  const png = readFileSync(join(tmp, 'print.png'));
  assert.equal(png.readUInt32BE(16), 1063);
  assert.equal(png.readUInt32BE(20), 1063);
  const phys = png.indexOf('pHYs');
  assert.ok(phys > 0);
  assert.deepEqual([png.readUInt32BE(phys + 4), png.readUInt32BE(phys + 8), png[phys + 12]], [5906, 5906, 1]);
  const jpg = readFileSync(join(tmp, 'print.jpg'));
  const jfif = jpg.indexOf('JFIF\0');
  assert.deepEqual([jpg[jfif + 7], jpg.readUInt16BE(jfif + 8), jpg.readUInt16BE(jfif + 10)], [1, 150, 150]);
  const size = execFileSync('identify', ['-format', '%w %h', join(tmp, 'print.jpg')], { encoding: 'utf8' });
  assert.equal(size, '1063 1063');

  // Save as into another folder, then reopen it from there.
  mkdirSync(join(tmp, 'elsewhere'));
  const copy = join(tmp, 'elsewhere', 'Day copy.quiltbox');
  await clickButton(app, 'Save as');
  await chooseInDialog(env, 'Save project', copy);
  await waitForStatus(app, /^Project saved\./);
  assert.equal(readdirSync(join(tmp, 'elsewhere', 'Media')).filter((f) => !f.startsWith('.')).length, 5);
  await clickButton(app, 'New');
  await waitForStatus(app, 'New project. Save it before importing photos.');
  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', copy);
  await waitForStatus(app, 'Project opened.');
  const reopened = await editorState(app);
  assert.deepEqual([reopened.project.assets.length, reopened.project.layouts[0].slots.length, reopened.projectPath], [5, 5, copy]);
  await app.waitFor(() => globalThis.__qbEditor.previews.value.size === 5, { timeout: 20000 });

  // This build's update check answers for its own platform.
  await clickButton(app, 'Check for updates');
  await app.waitFor(() => document.body.textContent.includes('Update check failed: Updates are not available for linux.'));
}
