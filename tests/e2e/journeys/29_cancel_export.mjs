// A 150-megapixel export stopped with the Cancel button beside its progress:
// the status says so, no image and no staging file are left beside where it
// was going, the project is as it was, and the next export goes through. A
// batch import stopped with Escape leaves the project file and Media as they were.
// The progress with its button is kept: BUILD_DIR/e2e/29_cancel_export-progress.png.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { withProgram } from '../driver.mjs';
import {
  chooseInDialog, clickButton, makeHeavyPhotos, makePhotos, makeProject, passExportCheck, until, waitForStatus,
} from '../editor_support.mjs';

export const name = 'Cancel beside the progress stops a 150-megapixel export, Escape a batch import; nothing is left half-written';
export const window = false;

async function setDpi(app, dpi) {
  await app.execute((value) => {
    const field = document.querySelector('input[aria-label="Resolution (DPI)"]');
    field.value = String(value);
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }, dpi);
}

export default async function ({ buildDir, env, tmp }) {
  const photos = makePhotos(tmp, 4);
  const project = join(tmp, 'Poster.quiltbox');
  // 51.8 cm at 600 DPI is 12236 pixels a side: 149.7 megapixels.
  makeProject(buildDir, project, photos, { cols: 2, rows: 2, widthCm: 51.8, heightCm: 51.8 });
  const out = join(tmp, 'prints');
  mkdirSync(out);
  const saved = readFileSync(project, 'utf8');
  // The photos in Media; the previews' folder beside them fills as the project opens.
  const photosInMedia = () => readdirSync(join(tmp, 'Media')).filter((f) => !f.startsWith('.')).sort();
  const media = photosInMedia();

  await withProgram({ buildDir, env, label: '29_cancel_export', args: [project] }, async (app) => {
    await waitForStatus(app, 'Project opened.');
    await clickButton(app, 'Export');
    await setDpi(app, 600);

    const poster = join(out, 'Poster.png');
    await clickButton(app, 'Export PNG');
    await passExportCheck(env);
    await chooseInDialog(env, 'Export PNG', poster);
    // Cancelled as soon as the drawing reports: the export is well under way.
    await until('the drawing to report progress', async () => app.execute(() => {
      const e = globalThis.__qbEditor;
      return e.operationProgress.value?.label === 'Rendering export' && e.cancelOperation.value !== null;
    }), 30000);
    const button = await app.execute(() => {
      const b = [...document.querySelectorAll('.status-line button')].find((x) => x.textContent.trim() === 'Cancel');
      return b ? { title: b.title, keys: b.getAttribute('aria-keyshortcuts'), disabled: b.disabled } : null;
    });
    assert.deepEqual(button, { title: 'Cancel (Escape)', keys: 'Escape', disabled: false });
    await app.screenshot(join(buildDir, 'e2e', '29_cancel_export-progress.png'));
    await clickButton(app, 'Cancel');

    await waitForStatus(app, 'Export cancelled', 30000);
    assert.deepEqual(readdirSync(out), []);
    assert.equal(readFileSync(project, 'utf8'), saved);
    assert.deepEqual(photosInMedia(), media);
    const after = await app.execute(() => {
      const e = globalThis.__qbEditor;
      return { busy: e.busy.value, dirty: e.dirty.value, cancel: e.cancelOperation.value, progress: e.operationProgress.value };
    });
    assert.deepEqual(after, { busy: false, dirty: false, cancel: null, progress: null });
    assert.equal(await app.execute(() => document.querySelector('.status-line button')), null);

    // The editor goes on as before: the next export is written.
    await setDpi(app, 60);
    const proof = join(out, 'Proof.png');
    await clickButton(app, 'Export PNG');
    await passExportCheck(env);
    await chooseInDialog(env, 'Export PNG', proof);
    await waitForStatus(app, `Exported ${proof}`, 30000);
    assert.deepEqual(readdirSync(out), ['Proof.png']);
    // 51.8 cm at 60 DPI.
    assert.equal(readFileSync(proof).readUInt32BE(16), 1224);

    // Escape, with nothing selected, stops a batch import once its first photo is in.
    mkdirSync(join(tmp, 'camera'));
    const heavy = makeHeavyPhotos(join(tmp, 'camera'), 12);
    const opened = readFileSync(project, 'utf8');
    const assets = await app.execute(() => globalThis.__qbEditor.project.value.assets.length);
    // The key is pressed in the page the moment the first photo is reported,
    // so the rest of the batch is still to come however fast the machine is.
    await app.execute((paths) => {
      const e = globalThis.__qbEditor;
      const stop = e.operationProgress.subscribe((p) => {
        if (!p?.label.startsWith('Importing: ') || e.cancelOperation.value === null) return;
        globalThis.__e2eCancelledAt = p.completed;
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape' }));
        queueMicrotask(() => stop());
      });
      void globalThis.__qbActions.runBusy(() => globalThis.__qbActions.importPhotos(paths));
    }, heavy);
    await waitForStatus(app, 'Import cancelled', 30000);
    assert.equal(await app.execute(() => globalThis.__e2eCancelledAt), 1);
    assert.equal(readFileSync(project, 'utf8'), opened);
    assert.deepEqual(photosInMedia(), media);
    assert.equal(readdirSync(join(tmp, 'Media')).some((f) => f.startsWith('.tmp')), false);
    assert.deepEqual(await app.execute(() => [globalThis.__qbEditor.busy.value, globalThis.__qbEditor.project.value.assets.length]), [false, assets]);
  });
}
