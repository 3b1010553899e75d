// A batch import with one file that is no image: the editor names it, asks
// whether to import the others, and on Yes imports them; the core's import of
// the whole batch stays all or nothing. Importing a photo again says so.
import assert from 'node:assert/strict';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerQuestion, editorState, makePhotos, makeProject, waitForStatus } from '../editor_support.mjs';

export const name = 'a batch import with one broken file imports the others after asking';

export default async function ({ app, buildDir, env, tmp }) {
  const [a, b] = makePhotos(tmp, 2);
  const broken = join(tmp, 'broken.jpg');
  writeFileSync(broken, 'not a photo at all');
  const project = join(tmp, 'Holiday.quiltbox');
  makeProject(buildDir, project, []);
  // Opened as the desktop names a project to the page.
  await app.executeAsync(async (p) => { await globalThis.__qbBridge.emit('open-project', { path: p }); }, project);
  await waitForStatus(app, 'Project opened.');

  const importing = (paths) => app.execute((list) => {
    void globalThis.__qbActions.runBusy(() => globalThis.__qbActions.importPhotos(list));
  }, paths);
  await importing([a, broken, b]);
  await answerQuestion(env, 'Import photos', true);
  await waitForStatus(app, 'Imported 2 photos.');
  const state = await editorState(app);
  assert.deepEqual(state.project.assets.map((x) => x.name), ['photo-01.jpg', 'photo-02.jpg']);
  assert.equal(readdirSync(join(tmp, 'Media')).filter((f) => !f.startsWith('.')).length, 2);

  await importing([b]);
  await waitForStatus(app, 'Imported 1 photo: 0 new, 1 already in the project.');

  // No keeps the project as it was and shows the core's message.
  await importing([broken, a]);
  await answerQuestion(env, 'Import photos', false);
  await waitForStatus(app, /^(?!Imported)/);
  assert.equal((await editorState(app)).project.assets.length, 2);
}
