// Before the export's file dialog, one question lists what is wrong with the
// layout: an empty slot, a gap no slot covers, a slot printing below 150 DPI,
// a photo whose file is gone, and an export over the megapixel limit with
// the highest DPI that fits. Cancel stops there; Export anyway goes on to the
// file dialog. The question is kept: BUILD_DIR/e2e/27_export_check-question.png.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { withProgram } from '../driver.mjs';
import { clickButton, focusDialog, makePhotos, makeProject, pressInDialog, until, waitForStatus } from '../editor_support.mjs';

export const name = 'the check before an export lists each problem of the layout in one question';
export const window = false;

export default async function ({ buildDir, env, tmp }) {
  const photos = makePhotos(tmp, 3, { width: 400, height: 300 });
  const project = join(tmp, 'Holiday.quiltbox');
  // 100 × 100 cm: 600 DPI is far over 150 megapixels.
  const made = makeProject(buildDir, project, photos, { cols: 2, rows: 2, widthCm: 100, heightCm: 100 });
  const byName = Object.fromEntries(made.assets.map((a) => [a.name, a]));
  // The first photo's file goes missing before the project opens.
  rmSync(join(tmp, byName['photo-01.jpg'].path));

  await withProgram({ buildDir, env, label: '27_export_check', args: [project] }, async (app) => {
    await waitForStatus(app, /^(Project opened\.|Some photos could not be loaded:)/);
    await until('the missing photo noticed', async () => app.execute(() => globalThis.__qbEditor.previewFailed.value.size === 1));
    // One slot emptied, one made narrower: a gap beside it.
    await app.execute(() => globalThis.__qbEditor.edit((p) => {
      p.layouts[0].slots[3].assetId = null;
      p.layouts[0].slots[1].w = 0.3;
    }));
    await clickButton(app, 'Export');
    await app.execute(() => {
      const dpi = document.querySelector('input[aria-label="Resolution (DPI)"]');
      dpi.value = '600';
      dpi.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.deepEqual(await app.execute(() => globalThis.__qbActions.exportProblems()), [
      '1 slot has no photo.',
      '10 % of the puzzle is covered by no slot and prints as the border colour.',
      '3 slots print below 150 DPI (lowest 15 DPI).',
      'Photo missing: photo-01.jpg.',
      'At 600 DPI the export is 558 megapixels, over the 150 megapixel limit; 311 DPI is the highest that fits.',
    ]);

    // Cancel (Escape) stops before the file dialog.
    await clickButton(app, 'Export PNG');
    await focusDialog(env, 'Export check');
    await app.screenshot(join(buildDir, 'e2e', '27_export_check-question.png'));
    await pressInDialog(env, 'Export check', 'Escape');
    await until('the action to end', async () => !(await app.execute(() => globalThis.__qbEditor.busy.value)));
    // Export anyway goes on to the file dialog.
    await clickButton(app, 'Export PNG');
    await pressInDialog(env, 'Export check', 'Return');
    await pressInDialog(env, 'Export PNG', 'Escape');
    await until('the action to end', async () => !(await app.execute(() => globalThis.__qbEditor.busy.value)));
  });
}
