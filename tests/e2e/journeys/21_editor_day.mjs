// A user's day in the editor, with real photos and the real core: a new
// project, photos imported through the dialog, a layout generated both ways,
// photos dragged and dropped onto slots, slots split, swapped and locked,
// PNG and JPEG exports checked byte by byte, Save as elsewhere, reopened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  answerQuestion, chooseInDialog, clickButton, dragFiles, pointer, editorState, makePhotos, passExportCheck, waitForStatus,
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
  // The canvas shows the slots: no empty-state box, and every photo drawn.
  await app.waitFor(() => document.querySelector('.cv-empty') === null && document.querySelector('.cv-layout-canvas').dataset.photosDrawn === '5');

  // Where a slot's centre is on the page (and on the screen: with no window
  // manager the window sits at the origin).
  const slotCentre = (index) => app.execute((i) => {
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    const s = globalThis.__qbEditor.currentLayout.value.slots[i];
    return [Math.round(r.left + (s.x + s.w / 2) * r.width), Math.round(r.top + (s.y + s.h / 2) * r.height)];
  }, index);
  const slotsNow = async () => (await editorState(app)).project.layouts[0].slots;
  const nameOf = async (assetId) => (await editorState(app)).project.assets.find((a) => a.id === assetId)?.name;

  // A photo dragged from the library onto slot 0 replaces its photo.
  const entry = await app.execute(() => {
    const item = document.querySelectorAll('.ph-entry')[4];
    item.scrollIntoView({ block: 'nearest' });
    const r = item.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  });
  const [t0x, t0y] = await slotCentre(0);
  await pointer(app, [['move', ...entry], ['down'], ['move', entry[0] + 3, entry[1]], ['pause', 30],
    ['move', entry[0] + 40, entry[1] + 10], ['pause', 30], ['move', t0x, t0y], ['pause', 60], ['up']]);
  const fifth = (await editorState(app)).project.assets[4];
  assert.equal((await slotsNow())[0].assetId, fifth.id);
  await waitForStatus(app, `Added ${fifth.name} to the slot.`);

  // A file dropped from the file manager onto slot 1 is imported into it.
  const extra = makePhotos(photoDir, 6).at(-1);
  const [t1x, t1y] = await slotCentre(1);
  await dragFiles(env, [extra], t1x, t1y);
  await waitForStatus(app, 'Imported photo into the slot.', 30000);
  assert.equal(await nameOf((await slotsNow())[1].assetId), 'photo-06.jpg');

  // Select slot 2 by a click, split it to the right.
  await pointer(app, [['move', ...(await slotCentre(2))], ['down'], ['up']]);
  assert.equal((await editorState(app)).openSection, 'slot');
  await clickButton(app, 'Split right');
  await waitForStatus(app, 'Created an empty slot right. Use an unused photo or drop one onto it.');
  assert.equal((await slotsNow()).length, 6);
  assert.equal((await slotsNow())[3].assetId, null);

  // Swap the photos of slots 0 and 4: the button, then a click on the other slot.
  const [a0, a4] = [(await slotsNow())[0].assetId, (await slotsNow())[4].assetId];
  await pointer(app, [['move', ...(await slotCentre(0))], ['down'], ['up']]);
  await clickButton(app, 'Swap photos');
  await waitForStatus(app, 'Select another slot to swap photos. Press Escape to cancel.');
  await pointer(app, [['move', ...(await slotCentre(4))], ['down'], ['up']]);
  await waitForStatus(app, 'Photos swapped.');
  assert.deepEqual([(await slotsNow())[0].assetId, (await slotsNow())[4].assetId], [a4, a0]);

  // Lock slot 4 by its button and try a puzzle size of another shape: refused with the block.
  await clickButton(app, 'Lock aspect ratio');
  assert.equal((await slotsNow())[4].locked, true);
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
    await passExportCheck(env);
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
  assert.equal(readdirSync(join(tmp, 'elsewhere', 'Media')).filter((f) => !f.startsWith('.')).length, 6);
  await clickButton(app, 'New');
  await waitForStatus(app, 'New project. Save it before importing photos.');
  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', copy);
  await waitForStatus(app, 'Project opened.');
  const reopened = await editorState(app);
  assert.deepEqual([reopened.project.assets.length, reopened.project.layouts[0].slots.length, reopened.projectPath], [6, 6, copy]);
  await app.waitFor(() => globalThis.__qbEditor.previews.value.size === 6, { timeout: 20000 });

  // This build's update check answers for its own platform.
  await clickButton(app, 'Check for updates');
  await app.waitFor(() => document.body.textContent.includes('Update check failed: Updates are not available for linux.'));
}
