// How much of each photo the three arrangements keep on the same mixed cards,
// and how long "Keep photo shapes" takes for 150 photos.
import { gridRects, mixedTileRects } from '../../ui/layout/generate';
import { slotPixelRect } from '../../ui/layout/geometry';
import { keepShapeRects } from '../../ui/layout/keep-shapes';
import { seededRandom } from '../../ui/layout/test-fixtures';
import type { Photo, Rect } from '../../ui/layout/types';
import { visibleShare } from '../../ui/layout/visible';

declare const process: { exitCode?: number };

const cameraShapes = [[3, 2], [2, 3], [4, 3], [3, 4], [16, 9], [9, 16], [1, 1]];
const widthCm = 70;
const heightCm = 50;
const borderMm = 2;
const canvasW = 2400;
const canvasH = Math.round((canvasW * heightCm) / widthCm);
const cards = 200;
const goal = 0.9;
const timeTarget = 50;

const random = seededRandom(20261230);
const card = (n: number): Photo[] =>
  Array.from({ length: n }, () => {
    const [w, h] = cameraShapes[Math.floor(random() * cameraShapes.length)];
    return { width: w * 1000, height: h * 1000 };
  });

const arrangements: [string, (photos: Photo[]) => Rect[]][] = [
  ['Optimized grid', (p) => gridRects(p, widthCm, heightCm)],
  ['Mixed tiles', (p) => mixedTileRects(p, widthCm, heightCm)],
  ['Keep photo shapes', (p) => keepShapeRects(p, widthCm, heightCm, borderMm)],
];

const shares = (photos: Photo[], rects: Rect[]) =>
  rects.map((r, i) => {
    const a = slotPixelRect({ widthCm, borderMm }, r, canvasW, canvasH);
    return visibleShare({ rotation: 0, zoom: 1 }, photos[i], a.right - a.left, a.bottom - a.top);
  });
const at = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const pct = (v: number) => `${(v * 100).toFixed(1)} %`;

const inputs = Array.from({ length: cards }, () => card(20));
let failed = false;
console.log('| arrangement | worst photo, median card | worst photo, worst card | median photo | cards keeping ≥ 90 % of every photo |');
console.log('|---|---|---|---|---|');
for (const [name, arrange] of arrangements) {
  const worst: number[] = [];
  const all: number[] = [];
  for (const photos of inputs) {
    const kept = shares(photos, arrange(photos));
    worst.push(Math.min(...kept));
    all.push(...kept);
  }
  worst.sort((a, b) => a - b);
  all.sort((a, b) => a - b);
  const meeting = worst.filter((w) => w >= goal).length;
  if (name === 'Keep photo shapes' && meeting < cards) failed = true;
  console.log(`| ${name} | ${pct(at(worst, 0.5))} | ${pct(worst[0])} | ${pct(at(all, 0.5))} | ${meeting} of ${cards} |`);
}

const big = card(150);
for (let k = 0; k < 10; k++) keepShapeRects(big, widthCm, heightCm, borderMm);
const times: number[] = [];
for (let k = 0; k < 50; k++) {
  const photos = card(150);
  const started = performance.now();
  keepShapeRects(photos, widthCm, heightCm, borderMm);
  times.push(performance.now() - started);
}
times.sort((a, b) => a - b);
const p95 = at(times, 0.95);
if (p95 >= timeTarget) failed = true;
console.log();
console.log('| measurement | median ms | p95 ms | target | met |');
console.log('|---|---|---|---|---|');
console.log(`| "Keep photo shapes", 150 photos | ${at(times, 0.5).toFixed(1)} | ${p95.toFixed(1)} | < ${timeTarget} | ${p95 < timeTarget ? 'met' : 'missed'} |`);
if (failed) process.exitCode = 1;
