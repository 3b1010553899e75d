// One full Shove resize (model, both solves, reading, checks) on random
// layouts, timed over random requests.
import { loadSolver } from '../../ui/layout/solver';
import { resizeSlot } from '../../ui/layout/resize';
import { solveLayout } from '../../ui/layout/solve';
import { cloneSlots, randomGaps, randomTiling, seededRandom } from '../../ui/layout/test-fixtures';
import type { Axis, Edge, Slot } from '../../ui/layout/types';

declare const process: { env: Record<string, string | undefined>; exitCode?: number };

interface Case {
  name: string;
  make: (random: () => number) => Slot[];
  /** p95 target in ms; none for figures kept only for comparison. */
  target?: number;
  /** Keep every separation row, as the model reads before pruning. */
  fullModel?: boolean;
}

const cases: Case[] = [
  ...[16, 36, 100, 144].flatMap((n) => [
    { name: `tiled, ${n} slots`, make: (r: () => number) => randomTiling(r, n), target: n <= 36 ? 8 : 16 },
    { name: `tiled, ${n} slots, a quarter locked`, make: (r: () => number) => randomTiling(r, n, 0.25), target: n <= 36 ? 8 : 16 },
  ]),
  { name: 'with gaps, 30 slots', make: (r) => randomGaps(r, 30), target: 40 },
  { name: 'with gaps, 100 slots', make: (r) => randomGaps(r, 100), target: 40 },
  { name: 'with gaps, 100 slots, every separation row kept', make: (r) => randomGaps(r, 100), fullModel: true },
];

const runs = Number(process.env.QB_LAYOUT_BENCH_RUNS ?? 200);

function percentile(sorted: number[], p: number): number {
  const index = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, index)];
}

// In Node the loader finds the solver's WebAssembly beside itself.
await loadSolver();
const random = seededRandom(20261218);
// Let the JavaScript engine compile the hot paths before anything is timed.
for (let k = 0; k < 100; k++) {
  const slots = randomTiling(random, 36, 0.25);
  resizeSlot(slots[k % 36], slots, 'w', 0.2, 'neighbors', 'end');
}
const rows: string[] = [];
let failed = 0;
for (const c of cases) {
  const times: number[] = [];
  let messages = 0;
  for (let layout = 0; layout < 10; layout++) {
    const base = c.make(random);
    for (let k = 0; k < runs / 10; k++) {
      const slots = cloneSlots(base);
      const target = slots[Math.floor(random() * slots.length)];
      const axis: Axis = random() < 0.5 ? 'w' : 'h';
      const edges: (Edge | undefined)[] = ['start', 'end', undefined];
      const edge = edges[Math.floor(random() * 3)];
      const current = axis === 'w' ? target.w : target.h;
      const value = current * (0.6 + random() * 0.8);
      const started = performance.now();
      const message = c.fullModel
        ? solveLayout(target, slots, { axis, value, edge }, undefined, { pruneSeparations: false })
        : resizeSlot(target, slots, axis, value, 'neighbors', edge);
      times.push(performance.now() - started);
      if (message !== undefined) messages++;
    }
  }
  times.sort((a, b) => a - b);
  const median = percentile(times, 50);
  const p95 = percentile(times, 95);
  const ok = c.target === undefined || p95 < c.target;
  if (!ok) failed++;
  const target = c.target === undefined ? '(comparison)' : `< ${c.target}`;
  const verdict = c.target === undefined ? '' : ok ? 'met' : 'missed';
  rows.push(`| ${c.name} | ${times.length} | ${median.toFixed(2)} | ${p95.toFixed(2)} | ${target} | ${verdict} | ${messages} |`);
}

console.log('| layout | resizes | median ms | p95 ms | p95 target ms | target | refused |');
console.log('|---|---|---|---|---|---|---|');
for (const row of rows) console.log(row);
process.exitCode = failed === 0 ? 0 : 1;
