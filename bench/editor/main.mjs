// Canvas benchmark in the real program under Xvfb, driven through
// WebKitWebDriver: opening a project of 300 photos with a 144-slot layout
// until every slot's photo is drawn, and Shove edge drags on tiled layouts
// of 36 and 144 slots (a quarter locked) beside the floor, the same canvas
// only filled with one colour each frame.
// Usage: node bench/editor/main.mjs BUILD_DIR WORK_DIR   (prints a markdown table)

import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { Session } from '../../tests/e2e/driver.mjs';
import { KEY, pressInDialog } from '../../tests/e2e/editor_support.mjs';
import { startUpdateServer } from '../../tests/e2e/update_server.mjs';

const run = promisify(execFile);
const buildDir = resolve(process.argv[2] ?? 'build');
const work = resolve(process.argv[3] ?? join(buildDir, 'bench-editor'));
const PHOTOS = 300;
const MOVES = 120;
const MOVE_INTERVAL_MS = 16;
const OPENS = 3;
const targets = { 36: 1.5, 144: 2.0 };
const OPEN_TARGET_MS = 1500;

const children = [];
const cleanup = () => { for (const c of children.reverse()) if (c.exitCode === null) c.kill('SIGTERM'); };
process.on('exit', cleanup);

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => ok(port)); });
  });
}

function startXvfb() {
  return new Promise((ok, fail) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    children.push(xvfb);
    let out = '';
    xvfb.stdio[3].on('data', (d) => { out += d; if (out.includes('\n')) ok(`:${out.trim()}`); });
    xvfb.once('exit', (code) => fail(new Error(`Xvfb exited with ${code}`)));
  });
}

async function startDriver(env) {
  const port = await freePort();
  const log = openSync(join(work, 'driver.log'), 'w');
  children.push(spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', log, log] }));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    if (await fetch(`${base}/status`).then((r) => r.ok, () => false)) return base;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('WebKitWebDriver did not start');
}

// 300 photo-like JPEGs, made once and kept between runs.
async function photos() {
  const dir = join(work, 'photos');
  mkdirSync(dir, { recursive: true });
  const files = Array.from({ length: PHOTOS }, (_, i) => join(dir, `photo-${String(i + 1).padStart(3, '0')}.jpg`));
  const missing = files.map((f, i) => [f, i]).filter(([f]) => !existsSync(f));
  const palettes = ['orange-navy', 'skyblue-forestgreen', 'gold-firebrick', 'plum-teal', 'khaki-slategray', 'coral-steelblue'];
  let next = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (next < missing.length) {
      const [file, i] = missing[next++];
      const size = i % 3 === 1 ? '600x900' : '900x600';
      await run('convert', ['-size', size, '-seed', String(7 + i), `plasma:${palettes[i % palettes.length]}`, '-quality', '85', file]);
    }
  }));
  return files;
}

/** A grid of cols × cols slots, a quarter locked, each with a photo: spread
 * over all the assets, or the first ones in order when `first`. */
function gridLayout(id, name, cols, assets, first = false) {
  const slots = [];
  for (let n = 0; n < cols * cols; n++) {
    const r = Math.floor(n / cols);
    const c = n % cols;
    const asset = assets[first ? n : Math.floor((n * assets.length) / (cols * cols))];
    slots.push({ id: `${id}-${n}`, assetId: asset.id, x: c / cols, y: r / cols, w: 1 / cols, h: 1 / cols, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: n % 4 === 1 });
  }
  return { id, name, pieces: 500, widthCm: 49, heightCm: 36, borderMm: 2, borderColor: '#ffffff', slots };
}

function makeProject(file, files) {
  const cli = join(buildDir, 'quiltbox-cli');
  if (!existsSync(file)) {
    const empty = { version: 1, assets: [], layouts: [gridLayout('L0', 'empty', 0, [])] };
    return run(cli, ['call', 'save_project', JSON.stringify({ path: file, project: empty })])
      .then(() => run(cli, ['import', file, ...files], { maxBuffer: 1 << 26 }))
      .then(() => makeProject(file, files));
  }
  const project = JSON.parse(readFileSync(file, 'utf8'));
  project.layouts = [gridLayout('L144', '144 slots', 12, project.assets), gridLayout('L36', '36 slots', 6, project.assets)];
  // The same photos beside it, shown first by a layout of the first 144 in order.
  const first = { ...project, layouts: [gridLayout('F144', 'first 144', 12, project.assets, true)] };
  const save = (path, doc) => run(cli, ['call', 'save_project', JSON.stringify({ path, project: doc })], { maxBuffer: 1 << 26 });
  return save(file, project).then(() => save(firstFile(file), first)).then(() => project);
}

const firstFile = (file) => file.replace(/\.quiltbox$/, '-first.quiltbox');

const percentile = (sorted, p) => sorted[Math.max(0, Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1))];
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: percentile(s, 50), p95: percentile(s, 95), n: s.length };
};

async function openProject(app, env, file) {
  // Each open starts once the last one has loaded all its previews.
  await app.waitFor(() => globalThis.__qbEditor.previewProgress.value === null, { timeout: 120000 });
  await app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open').click());
  await pressInDialog(env, 'Open project', 'ctrl+l', 'ctrl+a', `type:${file}`);
  // The page's clock and this one are the same machine's.
  await app.execute(() => {
    const canvas = document.querySelector('.cv-layout-canvas');
    delete canvas.dataset.photosDrawn;
    globalThis.__benchDrawn = null;
    globalThis.__qbEditor.status.value = '';
    new MutationObserver((_, observer) => {
      if (canvas.dataset.photosDrawn === '144') { globalThis.__benchDrawn = Date.now(); observer.disconnect(); }
    }).observe(canvas, { attributes: true, attributeFilter: ['data-photos-drawn'] });
  });
  // The location field's completion can swallow a Return that comes too
  // soon; the time counts from the Return that the dialog took.
  await new Promise((r) => setTimeout(r, 300));
  let started = Date.now();
  for (let attempt = 0; attempt < 5; attempt++) {
    started = Date.now();
    await run('xdotool', ['key', 'Return'], { env });
    await new Promise((r) => setTimeout(r, 400));
    if (await app.execute(() => { const e = globalThis.__qbEditor; return e.busy.value || e.status.value === 'Project opened.' || globalThis.__benchDrawn !== null; })) break;
  }
  const drawn = await app.waitFor(() => globalThis.__benchDrawn, { timeout: 60000 });
  return drawn - started;
}

// Frame timestamps while `moves` pointer moves arrive: during a drag, the
// frames where the document changed (each shows a move); for the floor, every
// frame after a move arrived, which fills the canvas with one colour.
function startFrames(app, floor) {
  return app.execute((isFloor) => {
    const editor = globalThis.__qbEditor;
    const canvas = document.querySelector('.cv-layout-canvas');
    const ctx = canvas.getContext('2d');
    const state = { times: [], moved: false, running: true, shown: editor.project.value };
    globalThis.__benchFrames = state;
    const onMove = () => { state.moved = true; };
    window.addEventListener('pointermove', onMove, true);
    let colour = 0;
    const tick = (t) => {
      if (!state.running) { window.removeEventListener('pointermove', onMove, true); return; }
      if (isFloor) {
        if (state.moved) {
          state.moved = false;
          ctx.fillStyle = colour++ % 2 ? '#d0d4c8' : '#c8ccd4';
          ctx.fillRect(0, 0, canvas.width, canvas.height);
          state.times.push(t);
        }
      } else if (editor.project.value !== state.shown) {
        state.shown = editor.project.value;
        state.times.push(t);
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, floor);
}

async function stopFrames(app) {
  // Let the last move's frame be drawn first.
  await app.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const times = await app.execute(() => { globalThis.__benchFrames.running = false; return globalThis.__benchFrames.times; });
  return times.slice(1).map((t, i) => t - times[i]);
}

/** The right handle of the slot `id` and the canvas box, in viewport pixels. */
function handleOf(app, id) {
  return app.execute((slotId) => {
    const s = globalThis.__qbEditor.currentLayout.value.slots.find((x) => x.id === slotId);
    const r = document.querySelector('.cv-layout-canvas').getBoundingClientRect();
    return { x: Math.round(r.left + (s.x + s.w) * r.width), y: Math.round(r.top + (s.y + s.h / 2) * r.height), cx: Math.round(r.left + (s.x + s.w / 2) * r.width) };
  }, id);
}

// 120 moves out and back along x, one pixel each, with Control held so that
// no snap holds the edge still and every move changes the layout.
function dragPath(x, y) {
  const path = [];
  for (let k = 1; k <= MOVES; k++) path.push(x + (k <= MOVES / 2 ? k : MOVES - k));
  return path.map((px) => ({ type: 'pointerMove', x: px, y, duration: 0, origin: 'viewport' }));
}

async function realDrag(app, id, { press, floor }) {
  const h = await handleOf(app, id);
  const moves = dragPath(h.x, h.y);
  const pointerActions = press
    ? [{ type: 'pointerMove', x: h.x, y: h.y, duration: 0, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }]
    : [{ type: 'pointerMove', x: h.x, y: h.y, duration: 0, origin: 'viewport' }, { type: 'pause', duration: 0 }, ...moves, { type: 'pause', duration: 0 }];
  // Each tick lasts as long as its longest action: the key source's pauses
  // pace the moves at a mouse's usual rate of one a display frame.
  const keyActions = [{ type: 'keyDown', value: KEY.ctrl }, ...pointerActions.slice(1, -1).map(() => ({ type: 'pause', duration: MOVE_INTERVAL_MS })), { type: 'keyUp', value: KEY.ctrl }];
  await startFrames(app, floor);
  await app.command('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: keyActions },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointerActions },
    ],
  });
  await app.command('DELETE', '/actions');
  return stopFrames(app);
}

// Until the gestures answer the pointer, the same resizes are asked of the
// layout engine from the page, one per frame, each from the press geometry.
async function engineDrag(app, id) {
  await startFrames(app, false);
  await app.executeAsync((slotId, moves) => new Promise((done) => {
    const editor = globalThis.__qbEditor;
    const engine = globalThis.__qbLayout;
    const base = editor.project.value;
    const layoutId = editor.currentLayout.value.id;
    const startW = editor.currentLayout.value.slots.find((s) => s.id === slotId).w;
    const width = document.querySelector('.cv-layout-canvas').getBoundingClientRect().width;
    let k = 0;
    const step = () => {
      k++;
      const d = (k <= moves / 2 ? k : moves - k) / width;
      editor.editFrom(base, (p) => {
        const layout = p.layouts.find((l) => l.id === layoutId);
        engine.resizeSlot(layout.slots.find((s) => s.id === slotId), layout.slots, 'w', startW + d, 'neighbors', 'end');
      });
      if (k < moves) requestAnimationFrame(step);
      else done();
    };
    requestAnimationFrame(step);
  }), id, MOVES);
  return stopFrames(app);
}

async function main() {
  mkdirSync(work, { recursive: true });
  const files = await photos();
  const file = join(work, 'project', 'bench.quiltbox');
  mkdirSync(join(work, 'project'), { recursive: true });
  await makeProject(file, files);

  const display = await startXvfb();
  const updateServer = await startUpdateServer(work);
  const env = { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'memory', QB_E2E_UPDATE_SERVER: updateServer.address, QB_E2E_UPDATE_CA: updateServer.caFile };
  delete env.WAYLAND_DISPLAY;
  const base = await startDriver(env);
  const app = await Session.start(base, join(buildDir, 'quiltbox-e2e'), env);
  const rows = [];
  let failed = false;
  try {
    await app.waitFor(() => document.querySelector('.cv-layout-canvas'));
    // BENCH_CSS: style rules added to the page, to try a change before building it.
    if (process.env.BENCH_CSS) {
      await app.execute((css) => { const s = document.createElement('style'); s.textContent = css; document.head.append(s); }, process.env.BENCH_CSS);
    }
    // The first open makes every preview and leaves them in the project's cache.
    await openProject(app, env, file);
    const openings = [];
    // BENCH_QUICK: the drags alone, for trying changes.
    for (const [what, path] of process.env.BENCH_QUICK ? [] : [['photos spread over all 300', file], ['photos 1 to 144', firstFile(file)]]) {
      const times = [];
      for (let i = 0; i < OPENS; i++) times.push(await openProject(app, env, path));
      const met = stats(times).median < OPEN_TARGET_MS;
      failed ||= !met;
      openings.push({ what, times, met });
    }
    await openProject(app, env, file);
    await app.waitFor(() => globalThis.__qbEditor.previewProgress.value === null, { timeout: 120000 });

    const drags = [];
    // The last, for comparison: the side panel's Slot properties, which a
    // selection opens and every drag frame updates, closed.
    for (const [layoutId, cols, slotIndex, closed] of [['L36', 6, 14, false], ['L144', 12, 66, false], ['L36', 6, 14, true]]) {
      await app.execute((lid) => { globalThis.__qbEditor.resizeMode.value = 'neighbors'; globalThis.__qbEditor.showLayout(lid); }, layoutId);
      await app.waitFor((n) => document.querySelector('.cv-layout-canvas').dataset.photosDrawn === String(n), { args: [cols * cols], timeout: 30000 });
      const id = `${layoutId}-${slotIndex}`;
      // Select the slot as a person would; the gestures answer it once they are attached.
      const h = await handleOf(app, id);
      await app.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: h.cx, y: h.y, duration: 0, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
      await app.command('DELETE', '/actions');
      const gestures = await app.execute((sid) => globalThis.__qbEditor.selectedSlotId.value === sid, id);
      if (!gestures) await app.execute((sid) => globalThis.__qbEditor.selectSlot(sid), id);
      if (closed) await app.execute(() => { globalThis.__qbEditor.openSection.value = 'layout'; });
      const drag = gestures ? await realDrag(app, id, { press: true, floor: false }) : await engineDrag(app, id);
      // The floor: the same moves with no drag, the canvas only filled each frame.
      await app.execute(() => globalThis.__qbEditor.clearSelection());
      const floor = await realDrag(app, id, { press: false, floor: true });
      // The canvas holds the floor's colour now: a new size makes the next drawing whole.
      await app.execute(() => { document.querySelector('.cv-layout-canvas').width = 1; const { previews } = globalThis.__qbEditor; previews.value = new Map(previews.value); });
      const d = stats(drag);
      const f = stats(floor);
      const ratio = d.p95 / f.p95;
      const met = ratio <= targets[cols * cols];
      if (!closed) failed ||= !met;
      drags.push({ slots: cols * cols, d, f, ratio, met, closed, driven: gestures ? 'pointer' : 'engine per frame' });
    }

    rows.push('| measurement | median ms | p95 ms | floor median ms | floor p95 ms | p95 / floor p95 | target | met |');
    rows.push('|---|---|---|---|---|---|---|---|');
    for (const r of drags) {
      const what = `Shove edge drag, ${r.slots} slots, a quarter locked${r.closed ? ', Slot properties closed' : ''}`;
      const target = r.closed ? '(comparison)' : `≤ ${targets[r.slots].toFixed(1)}`;
      const met = r.closed ? '' : r.met ? 'met' : 'missed';
      rows.push(`| ${what} (${r.d.n} + 1 frames, ${r.driven}; floor ${r.f.n} + 1) | ${r.d.median.toFixed(1)} | ${r.d.p95.toFixed(1)} | ${r.f.median.toFixed(1)} | ${r.f.p95.toFixed(1)} | ${r.ratio.toFixed(2)} | ${target} | ${met} |`);
    }
    for (const o of openings) {
      const sorted = [...o.times].sort((a, b) => a - b);
      rows.push(`| open ${PHOTOS} photos + a 144-slot layout of ${o.what}, previews cached, until every slot's photo is drawn (${OPENS} opens) | ${percentile(sorted, 50).toFixed(0)} | ${sorted[sorted.length - 1].toFixed(0)} (slowest) | | | | < ${OPEN_TARGET_MS} (median) | ${o.met ? 'met' : 'missed'} |`);
    }
    await app.screenshot(join(work, 'bench.png'));
  } finally {
    await app.end();
    updateServer.close();
  }
  console.log(rows.join('\n'));
  return failed ? 1 : 0;
}

main().then((code) => { cleanup(); process.exit(code); }, (e) => { console.error(`bench/editor: ${e.stack || e}`); cleanup(); process.exit(2); });
