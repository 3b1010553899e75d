import assert from 'node:assert/strict';
import { join } from 'node:path';
import { KEY, centreOf, chooseInDialog, keys, makePhotos, makeProject, pointer } from '../editor_support.mjs';

export const name = 'the canvas draws a real project, its empty slot and the selection, and the arrows move the selection';

// Canvas pixels as [r, g, b, a] at canvas-pixel points, read from the page.
function pixels(app, selector, points) {
  return app.execute((sel, pts) => {
    const c = document.querySelector(sel);
    const ctx = c.getContext('2d');
    return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
  }, selector, points);
}

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
const near = (got, want, tolerance = 2) => want.every((v, i) => Math.abs(got[i] - v) <= tolerance);

export default async function ({ app, tmp, env, buildDir }) {
  // Before any project: no slots, the canvas faded under the empty-state box.
  const empty = await app.waitFor(() => {
    const box = document.querySelector('.cv-empty');
    const canvas = document.querySelector('.cv-layout-canvas');
    return box && canvas && { text: box.textContent, opacity: getComputedStyle(canvas).opacity, events: getComputedStyle(box).pointerEvents };
  });
  assert.deepEqual(empty, { text: 'A little space for big ideas.Import photos and generate a layout to get started.', opacity: '0.45', events: 'none' });

  const file = join(tmp, 'canvas.quiltbox');
  const border = '#204080';
  const doc = makeProject(buildDir, file, makePhotos(tmp, 5, { width: 300, height: 200 }), { cols: 3, rows: 2, widthCm: 49, heightCm: 36, pieces: 100 });
  doc.layouts[0].borderColor = border;
  doc.layouts[0].slots[5].assetId = null;
  await app.invoke('save_project', { path: file, project: doc });

  await app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open').click());
  await chooseInDialog(env, 'Open project', file);
  await app.waitFor(() => document.querySelector('.cv-layout-canvas').dataset.photosDrawn === '5', { timeout: 15000 });

  const sizes = await app.execute(() => {
    const c = document.querySelector('.cv-layout-canvas');
    const o = document.querySelector('.cv-overlay');
    const area = document.querySelector('.cv-area');
    return {
      canvas: [c.width, c.height], overlay: [o.width, o.height], faded: c.classList.contains('cv-faded'),
      box: !!document.querySelector('.cv-empty'), role: area.getAttribute('role'),
      description: document.getElementById(area.getAttribute('aria-describedby')).textContent,
      label: c.getAttribute('aria-label'), overlayHidden: o.getAttribute('aria-hidden'),
      cursor: getComputedStyle(c).cursor, touch: getComputedStyle(c).touchAction,
    };
  });
  assert.deepEqual(sizes.canvas, [2400, 1763]);
  assert.deepEqual(sizes.overlay, [2400, 1763]);
  assert.equal(sizes.faded, false);
  assert.equal(sizes.box, false);
  assert.equal(sizes.role, 'application');
  assert.match(sizes.description, /^Collage preview\. Select a slot, .* Use arrow keys to select slots\.$/);
  assert.equal(sizes.label, 'Collage');
  assert.equal(sizes.overlayHidden, 'true');
  assert.equal(sizes.cursor, 'pointer');
  assert.equal(sizes.touch, 'none');

  // Border band at the corner and between two slots; the empty slot's grey;
  // photos in the others (plasma is never one flat colour at three points).
  const [corner, band, grey, ...photo] = await pixels(app, '.cv-layout-canvas', [
    [3, 3], [800, 400], [2000, 1300], [400, 440], [420, 460], [1200, 400], [1990, 440],
  ]);
  assert.ok(near(corner, hex(border)), `corner ${corner}`);
  assert.ok(near(band, hex(border)), `band ${band}`);
  assert.ok(near(grey, hex('#e2e3dc')), `empty slot ${grey}`);
  for (const p of photo) assert.ok(!near(p, hex(border), 8) && !near(p, hex('#e2e3dc'), 8), `photo ${p}`);

  // The empty slot's label is on the overlay, in its colour, at its centre.
  const label = await app.execute(() => {
    const o = document.querySelector('.cv-overlay');
    const d = o.getContext('2d').getImageData(1800, 1280, 400, 40).data;
    let inked = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 200) inked++;
    return inked;
  });
  assert.ok(label > 50, `label pixels ${label}`);

  // The middle slot of the top row selected: outline and handles.
  const box = await app.execute(() => {
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const at = (u, v) => ['move', Math.round(box.left + u * box.width), Math.round(box.top + v * box.height)];
  await pointer(app, [at(0.5, 0.25), ['down'], ['up']]);
  await app.execute(() => globalThis.__qbEditor.selectSlot('S1'));
  const [outline, handle, inside] = await pixels(app, '.cv-overlay', [[805, 440], [1600, 441], [1200, 440]]);
  assert.ok(near(outline, [...hex('#ee6d35'), 255]), `outline ${outline}`);
  assert.ok(near(handle, [...hex('#ee6d35'), 255]), `handle ${handle}`);
  assert.equal(inside[3], 0);

  // Arrows step through the list and wrap; the focus is the canvas area's.
  assert.equal(await app.execute(() => document.activeElement.classList.contains('cv-area')), true);
  const selected = () => app.execute(() => globalThis.__qbEditor.selectedSlotId.value);
  await keys(app, KEY.right);
  assert.equal(await selected(), 'S2');
  await keys(app, KEY.left, KEY.left, KEY.left);
  assert.equal(await selected(), 'S5');
  await keys(app, KEY.right);
  assert.equal(await selected(), 'S0');

  // A press on the area beside the canvas deselects.
  const area = await centreOf(app, '.cv-area');
  await pointer(app, [['move', area.x, Math.round(box.top - 10)], ['down'], ['up']]);
  assert.equal(await selected(), null);
  await app.execute(() => globalThis.__qbEditor.selectSlot('S1'));

  // A refused change outlines the locked slots above the canvas, in layout
  // fractions with lines of fixed screen width, fading out.
  const locked = await app.execute(() => {
    const { currentLayout, editShown, showLockedBlock } = globalThis.__qbEditor;
    editShown((layout) => { layout.slots[2].locked = true; });
    showLockedBlock(currentLayout.value);
    return new Promise((done) => requestAnimationFrame(() => {
      const svg = document.querySelector('svg.cv-locked');
      const rects = svg ? [...svg.querySelectorAll('rect')] : [];
      done({
        viewBox: svg?.getAttribute('viewBox'),
        rects: rects.map((r) => [r.getAttribute('x'), getComputedStyle(r).stroke, getComputedStyle(r).strokeWidth, r.getAttribute('vector-effect')]),
        animation: svg && getComputedStyle(svg).animationName,
        events: svg && getComputedStyle(svg).pointerEvents,
      });
    }));
  });
  assert.deepEqual(locked, {
    viewBox: '0 0 1 1',
    rects: [['0.6666666666666666', 'rgb(255, 255, 255)', '6px', 'non-scaling-stroke'], ['0.6666666666666666', 'rgb(198, 32, 32)', '3px', 'non-scaling-stroke']],
    animation: 'cv-locked-fade',
    events: 'none',
  });

  // Redrawing only what changed leaves the pixels of a whole new drawing.
  const hash = () => app.executeAsync(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const c = document.querySelector('.cv-layout-canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i += 1) h = Math.imul(h ^ d[i], 16777619);
    done(h >>> 0);
  }))));
  const edits = ['smaller', 'photo moved', 'rotated', 'emptied', 'moved over', 'restacked', 'shoved'];
  let last = await hash();
  for (const edit of edits) {
    await app.execute((which) => {
      globalThis.__qbEditor.editShown(({ slots }) => {
      // Each one alone, so the regions redrawn stay small.
        if (which === 'smaller') slots[5].w /= 2;
        if (which === 'photo moved') Object.assign(slots[3], { panX: 0.7, zoom: 1.6 });
        if (which === 'rotated') slots[0].rotation = 30;
        if (which === 'emptied') slots[4].assetId = null;
        if (which === 'moved over') slots[2].x -= 0.1;
        // The slot on top of its neighbour now goes under it.
        if (which === 'restacked') slots.splice(1, 0, slots.splice(2, 1)[0]);
        if (which === 'shoved') {
          const fail = globalThis.__qbLayout.resizeSlot(slots[1], slots, 'w', slots[1].w * 1.3, 'neighbors', 'end');
          if (fail) throw new Error(fail);
        }
      });
    }, edit);
    const incremental = await hash();
    assert.notEqual(incremental, last, `${edit} changed nothing`);
    // A new size makes the next drawing a whole one.
    await app.execute(() => {
      document.querySelector('.cv-layout-canvas').width = 1;
      const { previews } = globalThis.__qbEditor;
      previews.value = new Map(previews.value);
    });
    last = await hash();
    assert.equal(last, incremental, `${edit}: redrawn regions differ from a whole drawing`);
  }
}
