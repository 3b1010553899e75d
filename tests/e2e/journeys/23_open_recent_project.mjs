// Two projects opened one after the other by the Open dialog (Ctrl+O) go
// on the desktop's list of recent files; the Project section offers the one
// not open under "Recent projects", and a click there opens it. The list is
// kept as BUILD_DIR/e2e/23_open_recent_project-list.png.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { chooseInDialog, click, editorState, KEY, keys, makePhotos, makeProject, until, waitForStatus } from '../editor_support.mjs';

const run = promisify(execFile);

export const name = 'a project opened earlier is opened again from the recent projects';

export default async function ({ app, buildDir, env, tmp }) {
  const photos = makePhotos(tmp, 2);
  const holiday = join(tmp, 'Holiday.quiltbox');
  const garden = join(tmp, 'Garden.quiltbox');
  makeProject(buildDir, holiday, photos, { cols: 2, rows: 1 });
  makeProject(buildDir, garden, photos.slice(0, 1), { cols: 1, rows: 1, name: 'Roses' });

  for (const path of [holiday, garden]) {
    await click(app, '.canvas-area, main');
    await keys(app, [KEY.ctrl, 'o']);
    await chooseInDialog(env, 'Open project', path);
    await app.waitFor((p) => globalThis.__qbEditor.projectPath.value === p, { args: [path] });
    await waitForStatus(app, 'Project opened.');
  }

  const offered = await app.waitFor(() => {
    const list = document.querySelector('details.recent');
    if (!list) return false;
    return [...list.querySelectorAll('.recent-list button')].map((b) => [b.textContent, b.title]);
  });
  // The open project is not offered again.
  assert.deepEqual(offered, [['Holiday.quiltbox', holiday]]);
  await click(app, 'details.recent summary');
  await app.waitFor(() => document.querySelector('details.recent')?.open === true);
  await app.screenshot(join(buildDir, 'e2e', '23_open_recent_project-list.png'));

  await click(app, 'details.recent .recent-list button');
  await app.waitFor((p) => globalThis.__qbEditor.projectPath.value === p, { args: [holiday] });
  await waitForStatus(app, 'Project opened.');
  const state = await editorState(app);
  assert.equal(state.project.layouts[0].slots.length, 2);
  assert.equal(state.dirty, false);
  const id = await app.xWindow();
  await until('the window to name the project', async () =>
    (await run('xdotool', ['getwindowname', id], { env })).stdout.trim() === 'Holiday.quiltbox — QuiltBox');
  // Now the other one is the one offered.
  await app.waitFor(() => [...document.querySelectorAll('details.recent .recent-list button')]
    .map((b) => b.textContent).join() === 'Garden.quiltbox');
}
