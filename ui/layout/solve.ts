import {
  CONSTRAINTS_BROKEN,
  EPSILON,
  INCONSISTENT_EDGES,
  MIN_SIZE,
  NO_FIT,
  NO_VALID_RESIZE,
  SOLVER_ERROR_PREFIX,
  TARGET_MISSING,
} from './messages';
import { addRow, addVariable, emptyModel, SolverSession, type LpModel, type SolverAnswer } from './solver';
import { assignGeometry } from './geometry';
import type { LockedRatios, RatioRequest, Rect, Slot, SolveRequest } from './types';

// Edge k of slot i is number 4i + k.
const LEFT = 0;
const RIGHT = 1;
const TOP = 2;
const BOTTOM = 3;

export interface SolveOptions {
  /**
   * Leave out separation rows implied by two others along the same axis
   * (a before k and k before b imply a before b, since k has a positive
   * width). The feasible set is the same; the model is far smaller.
   */
  pruneSeparations?: boolean;
  /** Receives the model and answers, for checking the solve from outside. */
  trace?: SolveTrace;
}

export interface SolveTrace {
  model?: LpModel;
  first?: SolverAnswer;
  final?: SolverAnswer;
  /** The final values after rounding and snapping, by variable name. */
  values?: Record<string, number>;
}

/**
 * Separation entries, one per pair of slots apart on either axis, kept flat
 * (entry n at 2n and 2n + 1) because a layout has as many as it has pairs.
 * -1 marks an axis on which the pair is not apart.
 */
interface Separations {
  x: number[];
  y: number[];
}

interface Corner {
  rightOfLeft: number;
  leftOfOther: number;
  bottomOfUpper: number;
  topOfOther: number;
}

function isRatioRequest(request: SolveRequest): request is RatioRequest {
  return 'ratio' in request;
}

function edgePositions(slots: readonly Slot[]): Float64Array {
  const pos = new Float64Array(slots.length * 4);
  slots.forEach((s, i) => {
    pos[4 * i + LEFT] = s.x;
    pos[4 * i + RIGHT] = s.x + s.w;
    pos[4 * i + TOP] = s.y;
    pos[4 * i + BOTTOM] = s.y + s.h;
  });
  return pos;
}

class EdgeClasses {
  private readonly parent: Int32Array;
  constructor(size: number) {
    this.parent = new Int32Array(size);
    for (let e = 0; e < size; e++) this.parent[e] = e;
  }
  find(edge: number): number {
    let e = edge;
    while (this.parent[e] !== e) {
      this.parent[e] = this.parent[this.parent[e]];
      e = this.parent[e];
    }
    return e;
  }
  /** The first edge's representative comes to point at the second's. */
  merge(a: number, b: number): void {
    const ra = this.find(a);
    const rb = this.find(b);
    if (ra !== rb) this.parent[ra] = rb;
  }
}

interface PairAnalysis {
  overlap: boolean;
  separations: Separations;
  corners: Corner[];
  classes: EdgeClasses;
}

function analysePairs(pos: Float64Array, n: number): PairAnalysis {
  const classes = new EdgeClasses(4 * n);
  const separations: Separations = { x: [], y: [] };
  const corners: Corner[] = [];
  let overlap = false;
  for (let i = 0; i < n; i++) {
    const li = pos[4 * i], ri = pos[4 * i + 1], ti = pos[4 * i + 2], bi = pos[4 * i + 3];
    for (let j = i + 1; j < n; j++) {
      const lj = pos[4 * j], rj = pos[4 * j + 1], tj = pos[4 * j + 2], bj = pos[4 * j + 3];
      const ox = Math.min(ri, rj) - Math.max(li, lj);
      const oy = Math.min(bi, bj) - Math.max(ti, tj);
      if (ox > EPSILON && oy > EPSILON) overlap = true;
      const xApart = ox < -EPSILON;
      const yApart = oy < -EPSILON;
      const corner = Math.abs(ox) <= EPSILON && Math.abs(oy) <= EPSILON;
      if (xApart || yApart || corner) {
        // On equal starts the second slot of the pair counts as further left or up.
        const left = li < lj ? i : j;
        const right = left === i ? j : i;
        const upper = ti < tj ? i : j;
        const lower = upper === i ? j : i;
        if (xApart || yApart) {
          if (xApart) separations.x.push(4 * left + RIGHT, 4 * right + LEFT);
          else separations.x.push(-1, -1);
          if (yApart) separations.y.push(4 * upper + BOTTOM, 4 * lower + TOP);
          else separations.y.push(-1, -1);
        }
        if (corner) {
          corners.push({
            rightOfLeft: 4 * left + RIGHT,
            leftOfOther: 4 * right + LEFT,
            bottomOfUpper: 4 * upper + BOTTOM,
            topOfOther: 4 * lower + TOP,
          });
        }
      }
      if (oy > EPSILON) {
        if (Math.abs(ri - lj) < EPSILON) classes.merge(4 * i + RIGHT, 4 * j + LEFT);
        if (Math.abs(rj - li) < EPSILON) classes.merge(4 * j + RIGHT, 4 * i + LEFT);
      }
      if (ox > EPSILON) {
        if (Math.abs(bi - tj) < EPSILON) classes.merge(4 * i + BOTTOM, 4 * j + TOP);
        if (Math.abs(bj - ti) < EPSILON) classes.merge(4 * j + BOTTOM, 4 * i + TOP);
      }
    }
  }
  return { overlap, separations, corners, classes };
}

/**
 * Marks the chosen separation rows that follow from two others through a
 * third slot on the same axis. Slots are numbered by edge / 4.
 */
function impliedSeparations(rows: readonly (readonly [number, number])[], n: number, axisOf: readonly boolean[]): boolean[] {
  const words = (n + 31) >>> 5;
  const succ = [new Uint32Array(n * words), new Uint32Array(n * words)];
  const pred = [new Uint32Array(n * words), new Uint32Array(n * words)];
  rows.forEach(([first, second], r) => {
    const axis = axisOf[r] ? 0 : 1;
    const a = first >> 2, b = second >> 2;
    succ[axis][a * words + (b >>> 5)] |= 1 << (b & 31);
    pred[axis][b * words + (a >>> 5)] |= 1 << (a & 31);
  });
  return rows.map(([first, second], r) => {
    const axis = axisOf[r] ? 0 : 1;
    const a = first >> 2, b = second >> 2;
    for (let w = 0; w < words; w++) {
      if ((succ[axis][a * words + w] & pred[axis][b * words + w]) !== 0) return true;
    }
    return false;
  });
}

// Solution values are read in steps of 1 / READING_SCALE.
const READING_SCALE = 1e8;

function round8(value: number): number {
  const rounded = Math.round(value * READING_SCALE) / READING_SCALE;
  if (Math.abs(rounded) <= EPSILON) return 0;
  if (Math.abs(rounded - 1) <= EPSILON) return 1;
  return rounded;
}

function solve(session: SolverSession): SolverAnswer | string {
  try {
    return session.solve();
  } catch (error) {
    return SOLVER_ERROR_PREFIX + String(error);
  }
}

/**
 * Re-solves the geometry of `slots` so that `target` meets `request`: shared
 * edges move together, locked slots keep their ratio, a tiling stays a
 * tiling and separated slots stay apart, with the least total edge movement.
 * On success every slot has its new x, y, w and h; on a message no slot has
 * changed.
 */
export function solveLayout(
  target: Slot,
  slots: Slot[],
  request: SolveRequest,
  lockedRatios?: LockedRatios,
  options: SolveOptions = {},
): string | undefined {
  const model = emptyModel();
  // Both phases share one native model, so the final solve starts from the
  // first one's basis; it is freed whatever the outcome.
  const session = new SolverSession(model);
  try {
    return solveWith(model, session, target, slots, request, lockedRatios, options);
  } finally {
    session.dispose();
  }
}

function solveWith(
  model: LpModel,
  session: SolverSession,
  target: Slot,
  slots: Slot[],
  request: SolveRequest,
  lockedRatios: LockedRatios | undefined,
  options: SolveOptions,
): string | undefined {
  const n = slots.length;
  const pos = edgePositions(slots);
  const { overlap, separations, corners, classes } = analysePairs(pos, n);
  let area = 0;
  for (const s of slots) area += s.w * s.h;
  const tiled = Math.abs(area - 1) <= EPSILON && !overlap;

  if (options.trace) options.trace.model = model;
  const varOfClass = new Int32Array(4 * n).fill(-1);
  const recorded = new Float64Array(4 * n);
  const classOrder: number[] = [];
  const edgeVar = new Int32Array(4 * n);
  const ratioTarget = isRatioRequest(request) ? target.id : null;
  const ratioOf = (s: Slot) => lockedRatios?.get(s.id) ?? s.w / s.h;

  for (let i = 0; i < n; i++) {
    for (let k = 0; k < 4; k++) {
      const edge = 4 * i + k;
      const c = classes.find(edge);
      const p = pos[edge];
      if (varOfClass[c] < 0) {
        varOfClass[c] = addVariable(model, `e${c}`);
        classOrder.push(c);
      } else if (Math.abs(recorded[c] - p) > EPSILON) {
        return INCONSISTENT_EDGES;
      }
      recorded[c] = p;
      const v = varOfClass[c];
      edgeVar[edge] = v;
      if (tiled && (Math.abs(p) <= EPSILON || Math.abs(p - 1) <= EPSILON)) {
        const fixed = p < 0.5 ? 0 : 1;
        addRow(model, `border${i}_${k}`, [[v, 1]], fixed, fixed);
      }
    }
    const s = slots[i];
    const [l, r, t, b] = [edgeVar[4 * i], edgeVar[4 * i + 1], edgeVar[4 * i + 2], edgeVar[4 * i + 3]];
    addRow(model, `width${i}`, [[r, 1], [l, -1]], Math.min(MIN_SIZE, s.w), Infinity);
    addRow(model, `height${i}`, [[b, 1], [t, -1]], Math.min(MIN_SIZE, s.h), Infinity);
    if (s.locked && s.id !== ratioTarget) {
      const rho = ratioOf(s);
      addRow(model, `ratio${i}`, [[r, 1], [l, -1], [b, -rho], [t, rho]], 0, 0);
    }
  }

  const preferX = isRatioRequest(request) ? request.ratio < target.w / target.h : request.axis === 'h';
  if (!tiled) {
    const chosen: (readonly [number, number])[] = [];
    const isX: boolean[] = [];
    const { x, y } = separations;
    for (let e = 0; e < x.length; e += 2) {
      const useX = y[e] < 0 || (preferX && x[e] >= 0);
      chosen.push(useX ? [x[e], x[e + 1]] : [y[e], y[e + 1]]);
      isX.push(useX);
    }
    const implied = options.pruneSeparations === false ? null : impliedSeparations(chosen, n, isX);
    chosen.forEach(([first, second], entry) => {
      if (implied?.[entry]) return;
      addRow(model, `separation${entry}`, [[edgeVar[first], 1], [edgeVar[second], -1]], -Infinity, 0);
    });
  }
  corners.forEach((corner, index) => {
    if (preferX) {
      addRow(model, `cornerX${index}`, [[edgeVar[corner.rightOfLeft], 1], [edgeVar[corner.leftOfOther], -1]], -Infinity, 0);
    } else {
      addRow(model, `cornerY${index}`, [[edgeVar[corner.bottomOfUpper], 1], [edgeVar[corner.topOfOther], -1]], -Infinity, 0);
    }
  });
  for (const c of classOrder) addRow(model, `limit_e${c}`, [[varOfClass[c], 1]], -Infinity, 1);

  const t = slots.findIndex((s) => s.id === target.id);
  if (t < 0) return TARGET_MISSING;
  const [tl, tr, tt, tb] = [edgeVar[4 * t], edgeVar[4 * t + 1], edgeVar[4 * t + 2], edgeVar[4 * t + 3]];

  if (isRatioRequest(request)) {
    addRow(model, 'requested_ratio', [[tr, 1], [tl, -1], [tb, -request.ratio], [tt, request.ratio]], 0, 0);
  } else {
    const horizontal = request.axis === 'w';
    const start = horizontal ? tl : tt;
    const end = horizontal ? tr : tb;
    const startPos = horizontal ? slots[t].x : slots[t].y;
    const endPos = startPos + (horizontal ? slots[t].w : slots[t].h);
    if (request.edge === 'start') addRow(model, 'anchor', [[end, 1]], endPos, endPos);
    else if (request.edge === 'end') addRow(model, 'anchor', [[start, 1]], startPos, startPos);
    const wanted = Math.max(MIN_SIZE, Math.min(1, request.value));
    const over = addVariable(model, 'over', 1);
    const under = addVariable(model, 'under', 1);
    addRow(model, 'requested', [[end, 1], [start, -1], [over, -1], [under, 1]], wanted, wanted);
    const first = solve(session);
    if (typeof first === 'string') return first;
    if (options.trace) options.trace.first = first;
    if (!first.feasible) return NO_VALID_RESIZE;
    const achieved = (first.values[model.varNames[end]] ?? 0) - (first.values[model.varNames[start]] ?? 0);
    const best = Math.abs(achieved - wanted) < EPSILON ? wanted : achieved;
    addRow(model, 'best_size', [[end, 1], [start, -1]], best, best);
    model.cost[over] = 0;
    model.cost[under] = 0;
  }

  for (const c of classOrder) {
    const name = `e${c}`;
    const plus = addVariable(model, `plus_${name}`, 1);
    const minus = addVariable(model, `minus_${name}`, 1);
    addRow(model, `movement_${name}`, [[varOfClass[c], 1], [plus, -1], [minus, 1]], recorded[c], recorded[c]);
  }

  const final = solve(session);
  if (typeof final === 'string') return final;
  if (options.trace) options.trace.final = final;
  if (!final.feasible) return NO_FIT;

  const values: Record<string, number> = {};
  for (const name of model.varNames) values[name] = round8(final.values[name] ?? 0);
  if (options.trace) options.trace.values = values;
  const edgeValue = (edge: number) => values[model.varNames[edgeVar[edge]]];
  const next = slots.map((_, i) => {
    const left = edgeValue(4 * i), right = edgeValue(4 * i + 1);
    const top = edgeValue(4 * i + 2), bottom = edgeValue(4 * i + 3);
    return { x: left, y: top, w: right - left, h: bottom - top };
  });

  if (!geometryHolds(slots, next, tiled, ratioTarget, ratioOf, isRatioRequest(request) ? request.ratio : null)) {
    return CONSTRAINTS_BROKEN;
  }
  assignGeometry(slots, next);
  return undefined;
}

function geometryHolds(
  slots: readonly Slot[],
  next: readonly Rect[],
  tiled: boolean,
  ratioTarget: string | null,
  ratioOf: (s: Slot) => number,
  wantedRatio: number | null,
): boolean {
  // Reading a width or a height moves it by up to one step, and the ratio
  // multiplies the height's share: a long thin slot needs that much more room
  // than the solver's own tolerance.
  const breaksRatio = (g: Rect, ratio: number) => Math.abs(g.w - ratio * g.h) > EPSILON + (1 + ratio) / READING_SCALE;
  let area = 0;
  for (let i = 0; i < next.length; i++) {
    const g = next[i];
    if (g.x < -EPSILON || g.y < -EPSILON || g.x + g.w > 1 + EPSILON || g.y + g.h > 1 + EPSILON) return false;
    if (g.w <= 0 || g.h <= 0) return false;
    const s = slots[i];
    if (s.id === ratioTarget) {
      if (wantedRatio !== null && breaksRatio(g, wantedRatio)) return false;
    } else if (s.locked && breaksRatio(g, ratioOf(s))) {
      return false;
    }
    area += g.w * g.h;
  }
  if (!tiled) return true;
  if (Math.abs(area - 1) > EPSILON) return false;
  for (let i = 0; i < next.length; i++) {
    const a = next[i];
    for (let j = i + 1; j < next.length; j++) {
      const b = next[j];
      const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
      const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
      if (ox > EPSILON && oy > EPSILON) return false;
    }
  }
  return true;
}
