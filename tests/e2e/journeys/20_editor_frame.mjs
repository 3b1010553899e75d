// The editor's frame as a user meets it: open a real project through the
// dialog, add, undo, redo and delete layouts by buttons and keys, zoom the
// workspace, and the close guard with unsaved changes and during an import.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  KEY, answerQuestion, makeHeavyPhotos, chooseInDialog, clickButton, editorState, keys, makePhotos, makeProject, pressInDialog, waitForStatus,
} from '../editor_support.mjs';

export const name = 'the editor opens a project, edits layouts with undo and redo, zooms, and guards closing';

const text = (app, selector) => app.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

export default async function ({ app, env, tmp, buildDir }) {
  const photos = makePhotos(tmp, 6);
  const file = join(tmp, 'Trip.quiltbox');
  makeProject(buildDir, file, photos, { cols: 3, rows: 2 });

  assert.equal(await app.execute(() => document.title), 'QuiltBox');
  assert.deepEqual(await text(app, '.project-name'), ['Untitled project']);
  assert.equal(await app.execute(() => document.querySelector('.project-state').getAttribute('aria-label')), 'No unsaved changes');

  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', file);
  await waitForStatus(app, 'Project opened.');
  assert.deepEqual(await text(app, '.project-name'), ['Trip.quiltbox']);
  assert.equal(await app.execute(() => document.querySelector('.project-name').title), file);
  assert.deepEqual(await text(app, '.workspace-footer .caption'), ['6 SLOTS · CLICK A SLOT TO EDIT']);
  assert.deepEqual(await text(app, '.workspace-header .caption.size'), ['49 PIECES · 18 × 18 CM']);

  // Add layout, then undo by the button and redo by each redo chord.
  await clickButton(app, 'Add layout');
  assert.deepEqual(await text(app, '.tab-name'), ['Layout 1', 'Layout 2']);
  let state = await editorState(app);
  assert.equal(state.dirty, true);
  assert.equal(await app.execute(() => document.querySelector('.project-state').textContent), '●');
  await clickButton(app, 'Undo');
  state = await editorState(app);
  assert.deepEqual([state.project.layouts.length, state.currentLayoutId, state.dirty, state.status], [1, 'L1', false, 'Undone.']);
  await keys(app, [KEY.ctrl, KEY.shift, 'z']);
  assert.equal((await editorState(app)).project.layouts.length, 2);
  await keys(app, [KEY.ctrl, 'z']);
  assert.equal((await editorState(app)).project.layouts.length, 1);
  await keys(app, [KEY.ctrl, 'y']);
  state = await editorState(app);
  assert.deepEqual([state.project.layouts.length, state.status], [2, 'Redone.']);

  // The tabs: a third layout, then the arrow keys wrap and End goes last.
  await clickButton(app, 'Add layout');
  await app.execute(() => document.querySelector('.tab[aria-selected="true"]').focus());
  await keys(app, KEY.right);
  assert.deepEqual(await text(app, '.tab[aria-selected="true"] .tab-name'), ['Layout 1']);
  await keys(app, KEY.left, KEY.left);
  assert.deepEqual(await text(app, '.tab[aria-selected="true"] .tab-name'), ['Layout 2']);
  await keys(app, KEY.end);
  assert.deepEqual(await text(app, '.tab[aria-selected="true"] .tab-name'), ['Layout 3']);
  assert.equal(await app.execute(() => document.activeElement?.textContent.trim()), 'Layout 3');

  // Ctrl+Z typed in the name field is the field's own.
  await app.execute(() => document.querySelector('.layout-settings input[type="text"]').focus());
  await keys(app, 'x', [KEY.ctrl, 'z']);
  assert.equal((await editorState(app)).project.layouts.length, 3);

  // Delete layout asks first; No keeps it, Yes removes it and shows the first.
  await clickButton(app, 'Delete');
  await answerQuestion(env, 'Delete layout', false);
  await app.waitFor(() => !globalThis.__qbEditor.busy.value);
  assert.equal((await editorState(app)).project.layouts.length, 3);
  for (let i = 0; i < 2; i++) {
    await clickButton(app, 'Delete');
    await answerQuestion(env, 'Delete layout', true);
    await app.waitFor(() => !globalThis.__qbEditor.busy.value);
  }
  // Layout 3 went first, then Layout 1, each time showing the first left.
  state = await editorState(app);
  assert.deepEqual(state.project.layouts.map((l) => l.name), ['Layout 2']);
  assert.equal(state.currentLayoutId, state.project.layouts[0].id);
  await clickButton(app, 'Delete');
  await waitForStatus(app, 'A project needs at least one layout.');

  // Workspace zoom by the keyboard, kept within its range.
  await app.execute(() => document.activeElement?.blur());
  await keys(app, [KEY.ctrl, '=']);
  assert.equal((await editorState(app)).viewZoom, 1.25);
  await keys(app, [KEY.ctrl, '0']);
  assert.equal((await editorState(app)).viewZoom, 1);

  // Unsaved changes: closing asks, and No keeps the window.
  assert.equal((await editorState(app)).dirty, true);
  await app.requestClose();
  await pressInDialog(env, 'Unsaved changes', 'Escape');
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(await app.xWindow(), 'the window closed although the answer was No');

  // Save, then import many photos and try to close meanwhile: the window stays
  // and every photo copied into Media ends up in the project.
  await clickButton(app, 'Save');
  await waitForStatus(app, 'Project saved.');
  const many = makeHeavyPhotos(tmp, 30);
  await app.execute((paths) => {
    window.__statuses = [];
    globalThis.__qbEditor.status.subscribe((s) => window.__statuses.push(s));
    globalThis.__qbActions.runBusy(() => globalThis.__qbActions.importPhotos(paths));
  }, many);
  await app.requestClose();
  await app.waitFor(() => !globalThis.__qbEditor.busy.value, { timeout: 60000 });
  const statuses = await app.execute(() => window.__statuses);
  assert.ok(statuses.includes('Wait for the current operation to finish before closing.'), JSON.stringify(statuses));
  assert.equal(statuses.at(-1), 'Imported 30 photos.');
  assert.ok(await app.xWindow(), 'the window closed during the import');
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  const media = readdirSync(join(tmp, 'Media')).filter((f) => !f.startsWith('.'));
  assert.deepEqual(media.sort(), saved.assets.map((a) => a.path.slice('Media/'.length)).sort());
  assert.equal(saved.assets.length, 36);
}
