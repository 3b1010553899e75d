// Portraits on a landscape puzzle: "Keep photo shapes" gives each photo a
// slot of nearly its own shape, the faces the core finds stay whole in every
// slot, and where the Optimized grid must crop hard the placed portraits are
// panned so that their faces stay in view; Slot properties says how much of
// the photo shows and warns when a face is cut.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { answerQuestion, chooseInDialog, clickButton, makeProject, until, waitForStatus } from '../editor_support.mjs';

export const name = 'Keep photo shapes with portraits: faces found by the core stay whole, Frame faces and the visible share';

const root = join(import.meta.dirname, '..', '..', '..');

/** Photographs of people, fetched once per build folder as the core's tests do. */
function people(buildDir) {
  const dir = join(buildDir, 'people-photos');
  if (!existsSync(join(dir, 'rocket.jpg'))) execFileSync(join(root, 'testdata', 'fetch-people'), [dir]);
  return dir;
}

function chooseArrangement(app, value) {
  return app.execute((v) => {
    const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'shapes'));
    select.value = v;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

/** For each slot: whether the core's faces for its photo are known, and how many the slot cuts. */
const cutFaces = (app) =>
  app.execute(() => {
    const e = globalThis.__qbEditor;
    const layout = e.currentLayout.value;
    return layout.slots.map((s) => {
      const asset = e.project.value.assets.find((a) => a.id === s.assetId);
      const faces = e.photoFaces.value.get(s.assetId);
      return { name: asset.name, faces: faces ? faces.faces.length : null, ...e.slotView(layout, s, asset, faces) };
    });
  });

export default async function ({ app, env, tmp, buildDir }) {
  const from = people(buildDir);
  const photos = [];
  // Two portraits with their sitter's face near the top, as portraits are
  // framed, and two landscapes without people.
  const portrait = (file, w, h, flop) => {
    const out = join(tmp, file);
    execFileSync('convert', ['-size', `${w}x${h}`, 'gradient:#4a5a6a-#c8b89a',
      '(', join(from, 'astronaut.png'), ...(flop ? ['-flop'] : []), '-resize', `${w}x`, ')', '-geometry', '+0+0', '-composite',
      '-quality', '92', out]);
    photos.push(out);
  };
  portrait('portrait-1.jpg', 1000, 2000, false);
  portrait('portrait-2.jpg', 1200, 1800, true);
  photos.push(join(from, 'coffee.png'), join(from, 'rocket.jpg'));
  mkdirSync(join(tmp, 'album'));
  const file = join(tmp, 'album', 'Faces.quiltbox');
  makeProject(buildDir, file, photos, { widthCm: 50, heightCm: 35, pieces: 500 });

  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', file);
  await waitForStatus(app, 'Project opened.');
  // The core finds one face in each portrait and none in the landscapes.
  const found = await until('the faces of every photo', () =>
    app.execute(() => {
      const e = globalThis.__qbEditor;
      const all = e.project.value.assets.map((a) => e.photoFaces.value.get(a.id));
      return all.every(Boolean) && all.map((f) => f.faces.length);
    }), 30000);
  assert.deepEqual(found, [1, 1, 0, 0]);

  await clickButton(app, 'Photos');
  await chooseArrangement(app, 'shapes');
  await clickButton(app, 'Generate layout');
  await waitForStatus(app, 'Generated 4 photo slots.');
  await app.waitFor(() => document.querySelector('.cv-layout-canvas').dataset.photosDrawn === '4');
  const shapes = await cutFaces(app);
  for (const s of shapes) {
    assert.equal(s.cut, 0, `${s.name}: ${JSON.stringify(s)}`);
    assert.ok(s.visible > 0.7, `${s.name} shows ${s.visible}`);
  }
  await app.screenshot(join(buildDir, 'e2e', 'faces-keep-shapes.png'));

  // The grid crops the portraits hard; placed by it, they are panned up to their faces.
  await chooseArrangement(app, 'grid');
  await clickButton(app, 'Generate layout');
  await answerQuestion(env, 'Generate layout', true);
  await waitForStatus(app, 'Generated 4 photo slots.');
  const grid = await cutFaces(app);
  for (const s of grid) assert.equal(s.cut, 0, `${s.name}: ${JSON.stringify(s)}`);
  const pans = await app.execute(() => globalThis.__qbEditor.currentLayout.value.slots.map((s) => s.panY));
  assert.ok(pans[0] < 0 && pans[1] < 0, `portraits panned up: ${pans}`);

  // A slot panned away from the face warns; Frame faces brings the face back in one step.
  await app.execute(() => {
    const e = globalThis.__qbEditor;
    e.selectSlot(e.currentLayout.value.slots[0].id);
    e.edit((p) => { p.layouts[0].slots[0].panY = 1; });
  });
  await app.waitFor(() => document.querySelector('.framing-warning') !== null);
  const figure = await app.execute(() => document.querySelector('.framing-figure').textContent);
  assert.match(figure, /^Visible: \d+ % of the photo$/);
  assert.equal(await app.execute(() => document.querySelector('.framing-warning').textContent), "A face is cut by the slot's edge.");
  await app.screenshot(join(buildDir, 'e2e', 'faces-cut-warning.png'));
  await clickButton(app, 'Frame faces');
  await waitForStatus(app, 'Framed the faces.');
  await app.waitFor(() => document.querySelector('.framing-warning') === null);
  assert.ok((await app.execute(() => globalThis.__qbEditor.currentLayout.value.slots[0].panY)) < 0);
  // The overlay can outline the faces the core found.
  await app.execute(() => document.querySelector('.framing-toggle input').click());
  const outlined = await until('the face outline on the overlay', () =>
    app.execute(() => {
      const o = document.querySelector('canvas.cv-overlay');
      const d = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i + 1] > 150 && d[i] < 100) n++;
      return n;
    }));
  assert.ok(outlined > 100, `outline pixels ${outlined}`);
  await app.screenshot(join(buildDir, 'e2e', 'faces-framed.png'));
}
