// The print checks as a user meets them: a photo stretched over a large slot
// is warned about in Slot properties, and the puzzle check from the Export
// section reports the same shares as the command-line tool, until the layout
// changes; then the bled exports, PNG and the CMYK PDF and TIFF for print.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chooseInDialog, clickButton, makePhotos, makeProject, passExportCheck, waitForStatus } from '../editor_support.mjs';

export const name = 'print resolution in Slot properties and the puzzle check from the Export section';

const text = (app, selector) => app.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

export default async function ({ app, env, tmp, buildDir }) {
  // Four 900 x 600 photos on a 1000-piece 70 x 50 cm puzzle: about 62 DPI each.
  const photos = makePhotos(tmp, 4);
  const file = join(tmp, 'Print.quiltbox');
  makeProject(buildDir, file, photos, { cols: 2, rows: 2, pieces: 1000, widthCm: 70, heightCm: 50 });

  await clickButton(app, 'Open');
  await chooseInDialog(env, 'Open project', file);
  await waitForStatus(app, 'Project opened.');

  await app.execute(() => globalThis.__qbEditor.selectSlot('S0'));
  await app.waitFor(() => document.querySelector('.pc-resolution') !== null);
  assert.deepEqual(await text(app, '.pc-resolution .pc-figure'), ['Print resolution: 62 DPI']);
  assert.match((await text(app, '.pc-resolution .pc-warning'))[0], /^Below 100 DPI/);
  await app.screenshot(join(buildDir, 'e2e', 'print-resolution-warning.png'));

  await clickButton(app, 'Export');
  await clickButton(app, 'Puzzle check');
  const status = await waitForStatus(app, /^Puzzle check: /, 30000);
  const [summary] = await text(app, '.pc-summary');
  const cli = execFileSync(join(buildDir, 'quiltbox-cli'), ['check', file], { encoding: 'utf8' }).split('\n');
  assert.equal(cli[0], 'Layout "Layout 1": 37 x 27 pieces');
  assert.ok(summary.startsWith(cli[1]), `${summary} | ${cli[1]}`);
  assert.equal(status, `Puzzle check: ${cli[1]}`);
  // The overlay tints the flagged pieces, which cover most of these soft photos,
  // and the badges and margin lines cover little once the tint is gone.
  const tinted = () => app.execute(() => {
    const o = document.querySelector('canvas.cv-overlay');
    const d = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n / (d.length / 4);
  });
  const share = await tinted();
  assert.ok(share > 0.3, `overlay covers ${share}`);
  await app.execute(() => document.querySelector('.pc-toggle input').click());
  await new Promise((r) => setTimeout(r, 500));
  await app.screenshot(join(buildDir, 'e2e', 'puzzle-check.png'));

  // The result belongs to the layout as it was checked: an edit retires it.
  await app.execute(() => globalThis.__qbEditor.edit((p) => { p.layouts[0].slots[0].zoom = 2; }));
  await app.waitFor(() => document.querySelector('.pc-summary') === null);
  await app.execute(() => document.querySelector('.pc-toggle input').click());
  await new Promise((r) => setTimeout(r, 300));
  const after = await tinted();
  assert.ok(after < 0.1, `overlay still covers ${after}`);

  // A 3 mm bleed at 50 DPI: 1378 x 984 pixels grow by 6 on every side.
  const setField = (label, value) => app.execute((l, v) => {
    const input = document.querySelector(`input[aria-label="${l}"]`);
    input.value = v;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, label, value);
  await setField('Resolution (DPI)', '50');
  await setField('Bleed (mm)', '3');
  const output = join(tmp, 'bled.png');
  await clickButton(app, 'Export PNG');
  await passExportCheck(env);
  await chooseInDialog(env, 'Export PNG', output);
  await waitForStatus(app, `Exported ${output}`, 30000);
  const png = readFileSync(output);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1390, 996]);

  // The same for the printer, with "CMYK for print": a PDF/X-1a whose trim box
  // is the puzzle (70 x 50 cm, 1984.25 x 1417.32 points) inside 3 mm (8.50
  // points) of bleed, and a CMYK TIFF of the bled image.
  await app.execute(() => document.querySelector('.export-cmyk input').click());
  const pdf = join(tmp, 'print.pdf');
  await clickButton(app, 'Export PDF');
  await passExportCheck(env);
  await chooseInDialog(env, 'Export PDF', pdf);
  await waitForStatus(app, `Exported ${pdf}`, 30000);
  const info = execFileSync('pdfinfo', ['-box', pdf], { encoding: 'utf8' });
  assert.match(info, /PDF subtype:\s+PDF\/X-1a:2003/);
  assert.match(info, /MediaBox:\s+0\.00\s+0\.00\s+2001\.26\s+1434\.33/);
  assert.match(info, /TrimBox:\s+8\.50\s+8\.50\s+1992\.76\s+1425\.83/);
  assert.match(execFileSync('pdfimages', ['-list', pdf], { encoding: 'utf8' }), /1390\s+996\s+cmyk/);
  const tif = join(tmp, 'print.tif');
  await clickButton(app, 'Export TIFF');
  await passExportCheck(env);
  await chooseInDialog(env, 'Export TIFF', tif);
  await waitForStatus(app, `Exported ${tif}`, 30000);
  assert.equal(execFileSync('identify', ['-format', '%[colorspace] %w %h', tif], { encoding: 'utf8' }), 'CMYK 1390 996');
}
