// Random layouts and requests against the real solver: every successful
// solve satisfies its whole model, keeps a tiling a tiling, and every refusal
// leaves the slots untouched.
import { beforeAll, describe, expect, test } from 'vitest';
import { EPSILON } from './messages';
import { solveLayout, type SolveTrace } from './solve';
import { loadSolver, type LpModel } from './solver';
import { cloneSlots, randomGaps, randomTiling, seededRandom, slotAt, type Random } from './test-fixtures';
import type { LockedRatios, Slot, SolveRequest } from './types';

beforeAll(() => loadSolver());

interface Case {
  slots: Slot[];
  target: Slot;
  request: SolveRequest;
  lockedRatios?: LockedRatios;
}

function randomLayout(random: Random): Slot[] {
  const n = 2 + Math.floor(random() * 14);
  const lockedShare = random() * 0.6;
  const kind = random();
  if (kind < 0.5) return randomTiling(random, n, lockedShare);
  const slots = randomGaps(random, n, lockedShare);
  // Some layouts also hold a slot overlapping the others.
  if (kind > 0.8) slots.push(slotAt('over', { x: random() * 0.5, y: random() * 0.5, w: 0.2 + random() * 0.3, h: 0.2 + random() * 0.3 }, random() < lockedShare));
  return slots;
}

function randomCase(random: Random): Case {
  const slots = randomLayout(random);
  const target = slots[Math.floor(random() * slots.length)];
  let request: SolveRequest;
  if (random() < 0.6) {
    const edge = [undefined, 'start', 'end'][Math.floor(random() * 3)] as 'start' | 'end' | undefined;
    request = { axis: random() < 0.5 ? 'w' : 'h', value: -0.1 + random() * 1.3, edge };
  } else {
    request = { ratio: 0.3 + random() * 2.7 };
  }
  // Recorded ratios: the current ones, as when photos are added, or ratios
  // the slots do not have yet, which often cannot be met.
  const drift = random() < 0.5 ? 1 : 0.8 + random() * 0.45;
  const lockedRatios = random() < 0.4 ? new Map(slots.filter((s) => s.locked).map((s) => [s.id, (s.w / s.h) * drift])) : undefined;
  return { slots, target, request, lockedRatios };
}

function isTiled(slots: readonly Slot[]): boolean {
  const area = slots.reduce((sum, s) => sum + s.w * s.h, 0);
  if (Math.abs(area - 1) > EPSILON) return false;
  return slots.every((a, i) =>
    slots.slice(i + 1).every((b) => {
      const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
      const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
      return !(ox > EPSILON && oy > EPSILON);
    }),
  );
}

/** The rows of `model` that `values` break by more than the tolerance. */
function brokenRows(model: LpModel, values: Record<string, number>): string[] {
  const broken: string[] = [];
  for (let r = 0; r < model.rowNames.length; r++) {
    let activity = 0;
    for (let k = model.rowStart[r]; k < model.rowStart[r + 1]; k++) activity += model.values[k] * values[model.varNames[model.indices[k]]];
    if (activity < model.rowLower[r] - EPSILON || activity > model.rowUpper[r] + EPSILON) broken.push(model.rowNames[r]);
  }
  if (model.varNames.some((name) => values[name] < -EPSILON)) broken.push('lower bounds');
  return broken;
}

function run(c: Case, pruneSeparations: boolean) {
  const slots = cloneSlots(c.slots);
  const target = slots.find((s) => s.id === c.target.id)!;
  const trace: SolveTrace = {};
  const message = solveLayout(target, slots, c.request, c.lockedRatios, { pruneSeparations, trace });
  return { slots, message, trace };
}

describe('solveLayout on random layouts', () => {
  test('successful solves keep every row, tilings stay tiled, refusals change nothing', () => {
    const random = seededRandom(7);
    let solved = 0;
    let refused = 0;
    for (let round = 0; round < 600; round++) {
      const c = randomCase(random);
      const { slots, message, trace } = run(c, true);
      const where = `round ${round}: ${JSON.stringify(c.request)}`;
      if (message === undefined) {
        solved++;
        expect(brokenRows(trace.model!, trace.values!), where).toEqual([]);
        if (isTiled(c.slots)) {
          expect(isTiled(slots), where).toBe(true);
          // Edges on the puzzle's outline stay there.
          const outline = (list: readonly Slot[]) =>
            list.flatMap((s) => [s.x, s.x + s.w, s.y, s.y + s.h]).map((p) => (Math.abs(p) <= EPSILON ? 0 : Math.abs(p - 1) <= EPSILON ? 1 : null));
          const before = outline(c.slots);
          expect(outline(slots).filter((p, k) => before[k] !== null && p !== before[k]), where).toEqual([]);
        }
        for (const s of slots) {
          expect(s.w > 0 && s.h > 0 && s.x >= -EPSILON && s.y >= -EPSILON, where).toBe(true);
          expect(s.x + s.w <= 1 + EPSILON && s.y + s.h <= 1 + EPSILON, where).toBe(true);
        }
        // Only geometry changes.
        expect(slots.map((s) => [s.id, s.locked, s.assetId]), where).toEqual(c.slots.map((s) => [s.id, s.locked, s.assetId]));
      } else {
        refused++;
        expect(slots, `${where}: ${message}`).toEqual(c.slots);
      }
    }
    // Both outcomes occur often enough for the checks above to mean something.
    expect(solved).toBeGreaterThan(300);
    expect(refused).toBeGreaterThan(10);
  });

  test('leaving out separation rows implied through a third slot changes neither feasibility nor the optimum', () => {
    const random = seededRandom(11);
    let compared = 0;
    for (let round = 0; round < 250; round++) {
      const c = randomCase(random);
      const pruned = run(c, true);
      const full = run(c, false);
      const where = `round ${round}`;
      expect(pruned.message, where).toBe(full.message);
      for (const phase of ['first', 'final'] as const) {
        const a = pruned.trace[phase];
        const b = full.trace[phase];
        expect(a?.feasible, where).toBe(b?.feasible);
        if (a?.feasible && b?.feasible) expect(Math.abs(a.objective - b.objective), where).toBeLessThan(1e-7);
      }
      const rows = (t: SolveTrace) => t.model!.rowNames.filter((name) => name.startsWith('separation')).length;
      if (rows(full.trace) > rows(pruned.trace)) compared++;
    }
    // Many of the layouts had rows to leave out at all.
    expect(compared).toBeGreaterThan(50);
  });
});
