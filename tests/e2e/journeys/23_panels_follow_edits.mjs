// What the panels and the canvas say about a slot follows every edit made
// through the real controls: after Next unused the photo's name and print
// resolution are the new photo's, as the command-line tool computes them for
// the saved project; a slot just split off and filled shows its photo; and
// the print badges are those of the layout on show after switching tabs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chooseInDialog, clickButton, makePhotos, makeProject, pointer, waitForStatus } from '../editor_support.mjs';

export const name = 'after Next unused, a split and a change of layout, Slot properties and the badges agree with quiltbox-cli info';

const text = (app, selector) => app.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);

/** `quiltbox-cli info`'s resolution rows, by layout name: slot number, DPI and photo name. */
function cliInfo(buildDir, file) {
  const out = execFileSync(join(buildDir, 'quiltbox-cli'), ['info', file], { encoding: 'utf8' });
  const layouts = {};
  let current = null;
  for (const line of out.split('\n')) {
    const layout = /^ {2}"[^"]*" {2}"([^"]*)"/.exec(line);
    if (layout) layouts[(current = layout[1])] = [];
    const row = /^ {4}(\d+) DPI {2}slot (\d+) {2}"([^"]*)"/.exec(line);
    if (row) layouts[current].push({ dpi: Number(row[1]), slot: Number(row[2]), photo: row[3] });
  }
  return layouts;
}

/** The slot properties as the panel shows them. */
async function panel(app) {
  return {
    name: await text(app, '.slot-properties .photo-name .name'),
    figure: await text(app, '.pc-resolution .pc-figure'),
    sliders: await app.execute(() => document.querySelector('.slot-properties .sliders') !== null),
  };
}

/** The ids of the shown layout's slots whose top-left corner carries a badge on the overlay. */
function badgedSlots(app) {
  return app.executeAsync(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const overlay = document.querySelector('canvas.cv-overlay');
    const ctx = overlay.getContext('2d');
    const f = overlay.width / overlay.getBoundingClientRect().width;
    const badge = (r, g, b) => (r === 0xb8 && g === 0x86 && b === 0x0b) || (r === 0xb3 && g === 0x26 && b === 0x1e);
    const out = [];
    for (const s of globalThis.__qbEditor.currentLayout.value.slots) {
      const x = Math.round(s.x * overlay.width);
      const y = Math.round(s.y * overlay.height);
      const d = ctx.getImageData(x, y, Math.round(60 * f), Math.round(40 * f)).data;
      let hits = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] === 255 && badge(d[i], d[i + 1], d[i + 2])) hits++;
      if (hits > 20) out.push(s.id);
    }
    done(out);
  }))));
}

export default async function ({ app, env, tmp, buildDir }) {
  // Four 2400 x 1600 photos, two in use, on a 1000-piece 70 x 50 cm puzzle,
  // where they print below 150 DPI; on the 18 x 18 cm puzzle they are sharp.
  const file = join(tmp, 'Follow.quiltbox');
  const doc = makeProject(buildDir, file, makePhotos(tmp, 4, { width: 2400, height: 1600 }), { cols: 2, rows: 1, pieces: 1000, widthCm: 70, heightCm: 50 });
  doc.layouts[0].slots.forEach((s, i) => { s.assetId = doc.assets[i].id; });
  await app.invoke('save_project', { path: file, project: doc });

  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', file);
  await waitForStatus(app, 'Project opened.');
  await app.executeAsync(() => globalThis.__qbLayout.ready);
  const box = await app.execute(() => {
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const at = (u, v) => [Math.round(box.left + u * box.width), Math.round(box.top + v * box.height)];

  // The first slot, chosen on the canvas.
  await pointer(app, [['move', ...at(0.25, 0.5)], ['down'], ['up']]);
  await app.waitFor(() => document.querySelector('.slot-properties .photo-name') !== null);
  let info = cliInfo(buildDir, file);
  assert.deepEqual(await panel(app), { name: info['Layout 1'][0].photo, figure: `Print resolution: ${info['Layout 1'][0].dpi} DPI`, sliders: true });

  await clickButton(app, 'Next unused');
  await clickButton(app, 'Save');
  await waitForStatus(app, 'Project saved.');
  info = cliInfo(buildDir, file);
  const first = info['Layout 1'].find((row) => row.slot === 1);
  assert.equal(first.photo, 'photo-03.jpg');
  assert.deepEqual(await panel(app), { name: first.photo, figure: `Print resolution: ${first.dpi} DPI`, sliders: true });
  await app.screenshot(join(buildDir, 'e2e', 'next-unused.png'));

  // A slot split off the first one starts empty, and Next unused fills it.
  await clickButton(app, 'Split right');
  assert.equal((await panel(app)).name, 'Empty slot');
  await clickButton(app, 'Next unused');
  await clickButton(app, 'Save');
  await waitForStatus(app, 'Project saved.');
  const added = await app.execute(() => {
    const e = globalThis.__qbEditor;
    return e.currentLayout.value.slots.findIndex((s) => s.id === e.selectedSlotId.value) + 1;
  });
  info = cliInfo(buildDir, file);
  const split = info['Layout 1'].find((row) => row.slot === added);
  assert.ok(split, `slot ${added} has no photo for the command-line tool`);
  assert.deepEqual(await panel(app), { name: split.photo, figure: `Print resolution: ${split.dpi} DPI`, sliders: true });
  await app.screenshot(join(buildDir, 'e2e', 'split-filled.png'));

  // The layout duplicated and made small: its copies of the slots print
  // sharp and carry no badge; the first layout's keep theirs.
  await clickButton(app, 'Layout settings');
  await clickButton(app, 'Duplicate layout');
  await waitForStatus(app, 'Layout duplicated.');
  await app.execute(() => {
    const select = document.getElementById('puzzle-size');
    select.value = '49';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await clickButton(app, 'Save');
  await waitForStatus(app, 'Project saved.');
  info = cliInfo(buildDir, file);
  const softIds = async () => {
    const ids = await app.execute(() => globalThis.__qbEditor.currentLayout.value.slots.map((s) => s.id));
    return info['Layout 1'].filter((row) => row.dpi < 150).map((row) => ids[row.slot - 1]).sort();
  };
  assert.equal(info['Layout 1 copy'].filter((row) => row.dpi < 150).length, 0);
  assert.deepEqual(await badgedSlots(app), []);
  const tab = (i) => app.execute((n) => document.querySelectorAll('[role=tab]')[n].click(), i);
  await tab(0);
  const soft = await softIds();
  assert.equal(soft.length, 3);
  assert.deepEqual((await badgedSlots(app)).sort(), soft);
  await app.screenshot(join(buildDir, 'e2e', 'badges-soft-layout.png'));
  await tab(1);
  assert.deepEqual(await badgedSlots(app), []);
  await app.screenshot(join(buildDir, 'e2e', 'badges-sharp-layout.png'));
  await tab(0);
  assert.deepEqual((await badgedSlots(app)).sort(), soft);
}
