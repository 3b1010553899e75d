// A photo whose copy in Media was deleted: its slot says so on the canvas,
// Slot properties offers "Locate photo…", a different photo is refused with
// the core's message, and the original puts the copy back byte for byte; the
// mark goes, the project file stays as it was and the layout exports. The
// marks are kept: BUILD_DIR/e2e/29_locate_missing_photo-missing.png and -found.png.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { chooseInDialog, clickButton, editorState, makePhotos, makeProject, passExportCheck, until, waitForStatus } from '../editor_support.mjs';

export const name = 'a photo whose media file was deleted is located again from its original';

export default async function ({ app, buildDir, env, tmp }) {
  const [first, second] = makePhotos(tmp, 2);
  const project = join(tmp, 'Holiday.quiltbox');
  const made = makeProject(buildDir, project, [first, second], { cols: 2, rows: 1 });
  const lost = made.assets.find((a) => a.name === 'photo-01.jpg');
  const media = join(tmp, lost.path);
  rmSync(media);
  const saved = readFileSync(project);

  await app.executeAsync(async (p) => { await globalThis.__qbBridge.emit('open-project', { path: p }); }, project);
  await waitForStatus(app, /^Some photos could not be loaded:\nphoto-01\.jpg: Missing media /);
  await until('the missing photo marked', async () => app.execute((id) => globalThis.__qbEditor.previewFailed.value.get(id) === 'missing', lost.id));
  await app.execute(() => globalThis.__qbEditor.selectSlot('S0'));
  assert.equal(
    await app.waitFor(() => document.querySelector('.missing-photo-text')?.textContent ?? false),
    'Photo missing: photo-01.jpg. Its copy in the project’s Media folder is gone.',
  );
  await app.screenshot(join(buildDir, 'e2e', '29_locate_missing_photo-missing.png'));

  // Another photo of the project is not this one.
  await clickButton(app, 'Locate photo…');
  await chooseInDialog(env, 'Locate photo', second);
  await waitForStatus(app, 'photo-02.jpg is not the photo this slot used: its content differs.');
  assert.equal((await app.execute((id) => globalThis.__qbEditor.previewFailed.value.get(id), lost.id)), 'missing');

  await clickButton(app, 'Locate photo…');
  await chooseInDialog(env, 'Locate photo', first);
  await waitForStatus(app, 'Found photo-01.jpg: the photo is back in the project.');
  assert.deepEqual(readFileSync(media), readFileSync(first));
  assert.deepEqual(readFileSync(project), saved);
  assert.equal(await app.execute(() => globalThis.__qbEditor.previewFailed.value.size), 0);
  assert.equal(await app.execute(() => document.querySelector('.missing-photo')), null);
  const state = await editorState(app);
  assert.equal(state.dirty, false);
  assert.equal(state.canUndo, false);
  await app.screenshot(join(buildDir, 'e2e', '29_locate_missing_photo-found.png'));

  await clickButton(app, 'Export');
  const output = join(tmp, 'holiday.png');
  await clickButton(app, 'Export PNG');
  await passExportCheck(env);
  await chooseInDialog(env, 'Export PNG', output);
  await waitForStatus(app, `Exported ${output}`, 30000);
  assert.equal(readFileSync(output).subarray(1, 4).toString(), 'PNG');
}
