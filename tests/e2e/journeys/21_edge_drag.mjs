import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { KEY, chooseInDialog, keys, makePhotos, makeProject, pointer } from '../editor_support.mjs';

export const name = 'real pointer input selects a slot, drags its edge onto a neighbour\u2019s as one undo step, pans the zoomed workspace by middle button and Space-drag, and Escape mid-drag restores it';

// Two rows: the top one in halves, the bottom one in thirds, so the top
// row's middle edge can snap onto the bottom row's edge at two thirds.
const slots = (assets) => [
  [0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5], [0, 0.5, 1 / 3, 0.5], [1 / 3, 0.5, 1 / 3, 0.5], [2 / 3, 0.5, 1 / 3, 0.5],
].map(([x, y, w, h], i) => ({ id: `S${i}`, assetId: assets[i % assets.length].id, x, y, w, h, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false }));

const layoutState = (app) => app.execute(() => {
  const e = globalThis.__qbEditor;
  return {
    slots: e.currentLayout.value.slots.map((s) => [s.id, s.x, s.y, s.w, s.h]),
    selected: e.selectedSlotId.value,
    undo: e.history.value.past.length,
    guides: e.guides.value,
    status: e.status.value,
  };
});

export default async function ({ app, tmp, env, buildDir }) {
  const file = join(tmp, 'drag.quiltbox');
  const doc = makeProject(buildDir, file, makePhotos(tmp, 2, { width: 300, height: 200 }));
  doc.layouts[0].slots = slots(doc.assets);
  await app.invoke('save_project', { path: file, project: doc });

  await app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open').click());
  await chooseInDialog(env, 'Open project', file);
  await app.waitFor(() => globalThis.__qbEditor.currentLayout.value.slots.length === 5, { timeout: 15000 });
  await app.executeAsync(() => globalThis.__qbLayout.ready);
  const box = await app.execute(() => {
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const at = (u, v) => [Math.round(box.left + u * box.width), Math.round(box.top + v * box.height)];

  // The first click selects the top-left slot.
  await pointer(app, [['move', ...at(0.25, 0.25)], ['down'], ['up']]);
  assert.equal((await layoutState(app)).selected, 'S0');

  // Its right handle, dragged in steps to 5 CSS pixels short of two thirds,
  // lands on the bottom row's edge there, with the guide showing meanwhile.
  await app.execute(() => {
    globalThis.__qbGuidesSeen = [];
    globalThis.__qbEditor.guides.subscribe((g) => g.length && globalThis.__qbGuidesSeen.push(g));
  });
  const [hx, hy] = at(0.5, 0.25);
  const [tx] = at(2 / 3, 0.25);
  const steps = [['move', hx, hy], ['down']];
  for (let x = hx + 10; x < tx - 5; x += 10) steps.push(['move', x, hy], ['pause', 20]);
  steps.push(['move', tx - 5, hy], ['pause', 60], ['up']);
  await pointer(app, steps);
  const seen = await app.execute(() => globalThis.__qbGuidesSeen);
  const last = seen.at(-1);
  assert.ok(last && last.length === 1 && last[0].axis === 'x' && Math.abs(last[0].position - 2 / 3) < 1e-9, JSON.stringify(seen));

  const after = await layoutState(app);
  const [s0, s1] = after.slots;
  assert.ok(Math.abs(s0[3] - 2 / 3) < 1e-7, `top-left width ${s0[3]}`);
  assert.ok(Math.abs(s1[1] - 2 / 3) < 1e-7 && Math.abs(s1[3] - 1 / 3) < 1e-7, `top-right ${s1}`);
  assert.equal(after.selected, 'S0');
  assert.deepEqual(after.guides, []);
  assert.equal(after.undo, 1);

  // Ctrl+Z on the canvas area takes the whole drag back in one step.
  await keys(app, [KEY.ctrl, 'z']);
  const undone = await layoutState(app);
  assert.deepEqual(undone.slots.slice(0, 2).map((s) => s.slice(1)), [[0, 0, 0.5, 0.5], [0.5, 0, 0.5, 0.5]]);
  assert.equal(undone.undo, 0);
  assert.equal(undone.status, 'Undone.');

  // With no slot selected, "Zoom workspace in" keeps the canvas point at the
  // centre of the area where it was, and a middle-button drag scrolls the area.
  await keys(app, KEY.escape);
  const view = () => app.execute(() => {
    const area = document.querySelector('.cv-area');
    const a = area.getBoundingClientRect();
    const c = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    const cx = a.left + area.clientLeft + area.clientWidth / 2;
    const cy = a.top + area.clientTop + area.clientHeight / 2;
    return {
      fx: (cx - c.left) / c.width, fy: (cy - c.top) / c.height, width: c.width,
      left: area.scrollLeft, top: area.scrollTop,
      zoom: globalThis.__qbEditor.viewZoom.value,
      fit: document.querySelector('[aria-label="Fit workspace"]').textContent,
    };
  });
  const fitted = await view();
  for (let i = 0; i < 3; i++) {
    await app.execute(() => document.querySelector('[aria-label="Zoom workspace in"]').click());
    await app.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  const zoomed = await view();
  assert.equal(zoomed.zoom, 1.953125);
  assert.equal(zoomed.fit, '195%');
  assert.ok(Math.abs(zoomed.width / fitted.width - 1.953125) < 0.01, `${fitted.width} -> ${zoomed.width}`);
  // Scroll offsets are whole pixels, so each of the three steps may round by one.
  const drift = [zoomed.fx - fitted.fx, zoomed.fy - fitted.fy].map((f) => Math.abs(f) * zoomed.width);
  assert.ok(drift.every((px) => px <= 3), JSON.stringify({ fitted, zoomed }));

  // The middle button goes through the X server: WebKit's automation sends
  // its release as a move with the button still held, so no pointerup would
  // ever arrive. Page and screen positions agree: with no window manager the
  // window sits at the display's origin.
  const [mx, my] = at(0.5, 0.5);
  execFileSync('xdotool', [
    'mousemove', '--sync', String(mx), String(my), 'mousedown', '2', 'sleep', '0.1',
    'mousemove', '--sync', String(mx - 100), String(my - 60), 'sleep', '0.1', 'mouseup', '2', 'sleep', '0.2',
  ], { env });
  const panned = await view();
  assert.deepEqual([panned.left - zoomed.left, panned.top - zoomed.top], [100, 60]);
  assert.equal((await layoutState(app)).selected, null);

  // Space held with the main button does the same, and selects nothing.
  const [sx, sy] = at(0.5, 0.5);
  const pause = { type: 'pause', duration: 0 };
  await app.command('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.space }, pause, pause, pause, pause, { type: 'keyUp', value: KEY.space }] },
      {
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [pause, { type: 'pointerMove', x: sx, y: sy, origin: 'viewport' }, { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', x: sx + 40, y: sy + 30, origin: 'viewport' }, { type: 'pointerUp', button: 0 }, pause],
      },
    ],
  });
  await app.command('DELETE', '/actions');
  const spaced = await view();
  assert.deepEqual([spaced.left - panned.left, spaced.top - panned.top], [-40, -30]);
  assert.equal((await layoutState(app)).selected, null);

  // Escape in the middle of a resize puts the whole layout back and leaves no
  // undo step; the release that follows changes nothing.
  await keys(app, [KEY.ctrl, '0']);
  const fresh = await app.execute(() => {
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const on = (u, v) => [Math.round(fresh.left + u * fresh.width), Math.round(fresh.top + v * fresh.height)];
  await pointer(app, [['move', ...on(0.25, 0.25)], ['down'], ['up']]);
  const before = await layoutState(app);
  assert.equal(before.selected, 'S0');
  const [ex, ey] = on(0.5, 0.25);
  await app.execute(() => {
    globalThis.__qbWidths = [];
    globalThis.__qbEditor.project.subscribe(() => globalThis.__qbWidths.push(globalThis.__qbEditor.currentLayout.value.slots[0].w));
  });
  const idle = { type: 'pause', duration: 0 };
  const moves = [];
  for (let i = 1; i <= 6; i++) moves.push({ type: 'pointerMove', x: ex + 12 * i, y: ey, origin: 'viewport' }, { type: 'pause', duration: 30 });
  await app.command('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [idle, idle, ...moves.map(() => idle), { type: 'keyDown', value: KEY.escape }, { type: 'keyUp', value: KEY.escape }, idle, idle] },
      {
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x: ex, y: ey, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, ...moves, idle, idle,
          { type: 'pointerMove', x: ex + 90, y: ey, origin: 'viewport' }, { type: 'pointerUp', button: 0 }],
      },
    ],
  });
  await app.command('DELETE', '/actions');
  const widths = await app.execute(() => globalThis.__qbWidths);
  assert.ok(Math.max(...widths) > 0.55, `the drag never moved the edge: ${widths}`);
  const escaped = await layoutState(app);
  assert.deepEqual(escaped.slots, before.slots);
  assert.equal(escaped.undo, before.undo);
  assert.equal(escaped.selected, null);
}
