// At close workspace zoom the selected slot's photo is drawn from its
// 2048-pixel rendition at the screen's own resolution, over the layout
// canvas; at the fitted size, or with nothing selected, the canvas alone.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { chooseInDialog, clickButton, makePhotos, makeProject, pointer } from '../editor_support.mjs';

export const name = 'close zoom shows the selected photo from its large rendition, and panning keeps it sharp';

function detail(app) {
  return app.execute(() => {
    const c = document.querySelector('.cv-detail');
    const shown = getComputedStyle(c).display !== 'none';
    const box = c.getBoundingClientRect();
    return { shown, width: c.width, height: c.height, boxWidth: Math.round(box.width), asset: c.dataset.asset ?? null };
  });
}

// The mean squared difference of horizontally neighbouring pixels' green in
// the middle of a canvas: how much fine detail it holds.
function sharpness(app, selector, region) {
  return app.execute((sel, r) => {
    const c = document.querySelector(sel);
    const [x, y, w, h] = r ?? [Math.floor(c.width / 4), Math.floor(c.height / 4), Math.floor(c.width / 2), Math.floor(c.height / 2)];
    const d = c.getContext('2d').getImageData(x, y, w, h).data;
    let sum = 0;
    for (let i = 4; i < d.length; i += 4) sum += (d[i + 1] - d[i - 3]) ** 2;
    return sum / (d.length / 4);
  }, selector, region);
}

export default async function ({ app, tmp, env, buildDir }) {
  const file = join(tmp, 'zoom.quiltbox');
  const doc = makeProject(buildDir, file, makePhotos(tmp, 4, { width: 3000, height: 2000 }), { cols: 2, rows: 2 });
  await app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open').click());
  await chooseInDialog(env, 'Open project', file);
  await app.waitFor(() => document.querySelector('.cv-layout-canvas').dataset.photosDrawn === '4', { timeout: 20000 });

  const rect = await app.execute(() => document.querySelector('.cv-layout-canvas').getBoundingClientRect().toJSON());
  // The first slot, by a click at its middle.
  const at = [Math.round(rect.left + rect.width / 4), Math.round(rect.top + rect.height / 4)];
  await pointer(app, [['move', ...at], ['down'], ['up']]);
  await app.waitFor(() => globalThis.__qbEditor.selectedSlotId.value === 'S0');
  assert.equal((await detail(app)).shown, false, 'fitted: the canvas alone');

  for (let i = 0; i < 7; i++) await clickButton(app, 'Zoom workspace in');
  assert.equal(await app.execute(() => globalThis.__qbEditor.viewZoom.value), 4);
  const asset = doc.layouts[0].slots[0].assetId;
  await app.waitFor(() => getComputedStyle(document.querySelector('.cv-detail')).display !== 'none', { timeout: 20000 });
  const close = await detail(app);
  assert.equal(close.asset, asset);
  const rendition = await app.execute((id) => globalThis.__qbEditor.detailPreviews.value.get(id).image.naturalWidth, asset);
  assert.equal(rendition, 2048);
  // The slot's picture is half the 2400-pixel canvas across; the rendition
  // has more for it (2048 of the photo's 3000 pixels, of which the square
  // slot shows two thirds), one to a screen pixel.
  assert.ok(close.width > 1.05 * (2400 / 2) && close.width <= Math.ceil((2048 * 2) / 3), JSON.stringify(close));
  assert.ok(Math.abs(close.boxWidth - close.width) <= 2, JSON.stringify(close));
  await app.screenshot(join(buildDir, 'e2e', '24_sharp_zoom.png'));

  // Fine detail: the rendition drawn at screen size against the canvas's own
  // picture of the same photo, scaled up to the same size.
  const fine = await sharpness(app, '.cv-detail');
  const soft = await app.execute(() => {
    const d = document.querySelector('.cv-detail');
    const c = document.querySelector('.cv-layout-canvas');
    const copy = document.createElement('canvas');
    copy.className = 'bench-copy';
    copy.width = d.width;
    copy.height = d.height;
    copy.style.display = 'none';
    const scale = c.width / c.getBoundingClientRect().width;
    const box = d.getBoundingClientRect();
    const base = c.getBoundingClientRect();
    copy.getContext('2d').drawImage(c, (box.left - base.left) * scale, (box.top - base.top) * scale, box.width * scale, box.height * scale, 0, 0, d.width, d.height);
    document.body.append(copy);
  }).then(() => sharpness(app, '.bench-copy'));
  assert.ok(fine > 2 * soft, `detail ${fine.toFixed(1)} against the canvas's ${soft.toFixed(1)}`);

  // A pan of the selected photo redraws it from the rendition as it goes.
  const before = await app.execute(() => globalThis.__qbEditor.currentLayout.value.slots[0].panX);
  const from = await app.execute(() => {
    // Inside both the photo and the part of the workspace on screen.
    const b = document.querySelector('.cv-detail').getBoundingClientRect();
    const a = document.querySelector('.cv-area').getBoundingClientRect();
    return [Math.round(Math.max(b.left, a.left) + 60), Math.round(Math.max(b.top, a.top) + 60)];
  });
  await pointer(app, [['move', ...from], ['down'], ['move', from[0] + 20, from[1]], ['move', from[0] + 60, from[1]], ['up']]);
  const after = await app.execute(() => globalThis.__qbEditor.currentLayout.value.slots[0].panX);
  assert.notEqual(after, before);
  assert.equal((await detail(app)).shown, true);

  // Nothing selected, or back at the fitted size: no detail canvas.
  await app.execute(() => globalThis.__qbEditor.clearSelection());
  await app.waitFor(() => getComputedStyle(document.querySelector('.cv-detail')).display === 'none');
  await app.execute(() => globalThis.__qbEditor.selectSlot('S0'));
  await app.waitFor(() => getComputedStyle(document.querySelector('.cv-detail')).display !== 'none');
  await clickButton(app, 'Fit workspace');
  await app.waitFor(() => getComputedStyle(document.querySelector('.cv-detail')).display === 'none');
}
