import { createSlot } from './records';
import type { Photo, Rect, Slot } from './types';

type Shaped = Photo & { id: string };

/**
 * "Keep photo shapes": justified rows (or columns) whose picture areas keep
 * every photo's own proportions as far as the puzzle allows.
 *
 * Objective: minimise the largest crop, that is the largest
 * |ln(picture-area ratio / photo ratio)| over all photos, measured on the
 * picture areas the border leaves (one border between slots, a full border
 * along the outside). Among partitions that crop about equally, rows of even
 * height win, so that no photo ends up a sliver beside a giant.
 *
 * Within a row every photo gets a width proportional to its ratio, so the row
 * crops nothing along its length; the only crop comes from stretching all
 * rows by one common factor t so that they fill the height exactly. For a
 * given set of row breaks that uniform factor is the minimax choice, and every
 * photo then keeps min(t, 1/t) of its area. The search therefore looks for
 * row breaks whose natural heights add up to the height there is: a dynamic
 * programme per candidate row height, then a walk that moves single breaks
 * while that brings the sum closer. Columns are the same search with the axes
 * swapped; the better of the two is kept.
 *
 * The slots tile the unit square exactly, in photo order (rows top to bottom,
 * each left to right; columns left to right, each top to bottom), and a photo
 * placed at zoom 1 and pan 0 shows the largest part of itself its slot allows.
 */
export function keepShapeRects(photos: readonly Photo[], widthCm: number, heightCm: number, borderMm: number): Rect[] {
  const n = photos.length;
  if (n === 0) return [];
  const ratios = photos.map((p) => p.width / p.height);
  const border = Math.max(0, borderMm) / 10;
  const rows = bestLines(ratios, widthCm, heightCm, border) ?? bestLines(ratios, widthCm, heightCm, 0)!;
  const columns =
    bestLines(
      ratios.map((r) => 1 / r),
      heightCm,
      widthCm,
      border,
    ) ?? bestLines(ratios.map((r) => 1 / r), heightCm, widthCm, 0)!;
  if (columns.score < rows.score) {
    return linesToRects(columns, heightCm, widthCm).map((r) => ({ x: r.y, y: r.x, w: r.h, h: r.w }));
  }
  return linesToRects(rows, widthCm, heightCm);
}

/** "Keep photo shapes": one new slot per photo, slot i showing photo i. */
export function generateKeepShapes(photos: readonly Shaped[], widthCm: number, heightCm: number, borderMm: number): Slot[] {
  const rects = keepShapeRects(photos, widthCm, heightCm, borderMm);
  return photos.map((photo, i) => createSlot(photo, rects[i].x, rects[i].y, rects[i].w, rects[i].h));
}

/**
 * A partition of the photos into lines along `length`, stacked across
 * `across`. `breaks` holds each line's first photo index, then n.
 */
interface Lines {
  ratios: readonly number[];
  border: number;
  breaks: number[];
  /** Each line's picture size across, after the common stretch. */
  sizes: number[];
  score: number;
}

// How much even line sizes weigh against the crop; a crop of 1 % of ln-ratio
// outweighs a spread of about 20 %.
const BALANCE_WEIGHT = 0.05;
const CANDIDATE_SIZES = 16;
const IMPROVED_STARTS = 4;

/**
 * The best partition of the photos (ratios along / across) into lines, or
 * null when the border leaves no room for any.
 */
function bestLines(ratios: readonly number[], length: number, across: number, border: number): Lines | null {
  const n = ratios.length;
  // prefix[i]: the sum of the first i ratios, so a line's ratio sum is a difference.
  const prefix = [0];
  for (const r of ratios) prefix.push(prefix[prefix.length - 1] + r);
  // The picture size across that line [s, e) needs to fill the length with no crop.
  const natural = (s: number, e: number) => {
    const room = length - (e - s + 1) * border;
    return room > 0 ? room / (prefix[e] - prefix[s]) : NaN;
  };

  // Candidate line sizes: the size a line would have if the photos shared the
  // area evenly, and a geometric spread around it.
  const mean = prefix[n] / n;
  const even = Math.sqrt((length * across) / n / mean);
  const lo = Math.min(even / 4, across / n);
  const hi = Math.min(across, even * 4);
  const candidates: Lines[] = [];
  for (let c = 0; c < CANDIDATE_SIZES; c++) {
    const target = lo * Math.pow(hi / lo, c / (CANDIDATE_SIZES - 1));
    const breaks = partitionNear(n, natural, target);
    const lines = breaks && evaluate(breaks, ratios, natural, across, border);
    if (lines) candidates.push(lines);
  }
  // Moving breaks is the costly part; the few best starts are enough for it.
  candidates.sort((a, b) => a.score - b.score);
  let best: Lines | null = null;
  for (const start of candidates.slice(0, IMPROVED_STARTS)) {
    const lines = improve(start.breaks, ratios, natural, across, border);
    if (lines && (!best || lines.score < best.score)) best = lines;
  }
  return best;
}

/**
 * Line breaks that keep every line's natural size close to `target` (least
 * squares of the log ratio), by dynamic programming over the break positions.
 */
function partitionNear(n: number, natural: (s: number, e: number) => number, target: number): number[] | null {
  const cost = new Float64Array(n + 1).fill(Infinity);
  const from = new Int32Array(n + 1).fill(-1);
  cost[0] = 0;
  for (let e = 1; e <= n; e++) {
    for (let s = e - 1; s >= 0; s--) {
      const size = natural(s, e);
      // Lines only get thinner as they take more photos; once a line is far
      // thinner than wanted (or has no room left), longer ones are worse still.
      if (!(size > 0)) break;
      const d = Math.log(size / target);
      const total = cost[s] + d * d;
      if (total < cost[e]) {
        cost[e] = total;
        from[e] = s;
      }
      if (d < -1.5) break;
    }
  }
  if (from[n] < 0) return null;
  const breaks = [n];
  for (let e = n; e > 0; e = from[e]) breaks.push(from[e]);
  return breaks.reverse();
}

function evaluate(
  breaks: readonly number[],
  ratios: readonly number[],
  natural: (s: number, e: number) => number,
  across: number,
  border: number,
): Lines | null {
  const count = breaks.length - 1;
  const room = across - (count + 1) * border;
  if (room <= 0) return null;
  const sizes: number[] = [];
  let sum = 0;
  for (let j = 0; j < count; j++) {
    const size = natural(breaks[j], breaks[j + 1]);
    if (!(size > 0)) return null;
    sizes.push(size);
    sum += size;
  }
  const stretch = room / sum;
  let spread = 0;
  const meanLog = sizes.reduce((acc, s) => acc + Math.log(s), 0) / count;
  for (const s of sizes) spread += (Math.log(s) - meanLog) ** 2;
  const score = Math.abs(Math.log(stretch)) + BALANCE_WEIGHT * Math.sqrt(spread / count);
  return { ratios, border, breaks: [...breaks], sizes: sizes.map((s) => s * stretch), score };
}

/** Moves single breaks by one photo while that lowers the score. */
function improve(
  start: readonly number[],
  ratios: readonly number[],
  natural: (s: number, e: number) => number,
  across: number,
  border: number,
): Lines | null {
  let best = evaluate(start, ratios, natural, across, border);
  if (!best) return null;
  for (let round = 0; round < 4 * ratios.length; round++) {
    let moved = false;
    for (let j = 1; j < best.breaks.length - 1; j++) {
      for (const step of [-1, 1]) {
        const breaks = [...best.breaks];
        breaks[j] += step;
        if (breaks[j] <= breaks[j - 1] || breaks[j] >= breaks[j + 1]) continue;
        const next = evaluate(breaks, ratios, natural, across, border);
        if (next && next.score < best.score - 1e-12) {
          best = next;
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
  return best;
}

/**
 * Outer slot rectangles (fractions of length and across) from picture sizes:
 * a slot reaches half a border past its picture towards a neighbour and a
 * full border past it at the puzzle's edge.
 */
function linesToRects(lines: Lines, length: number, across: number): Rect[] {
  const { ratios, border, breaks, sizes } = lines;
  const edges = (pictures: readonly number[], total: number): number[] => {
    const at = [0];
    let pos = border;
    for (let i = 0; i < pictures.length - 1; i++) {
      pos += pictures[i];
      at.push((pos + border / 2) / total);
      pos += border;
    }
    at.push(1);
    return at;
  };
  const acrossEdges = edges(sizes, across);
  const rects: Rect[] = [];
  for (let j = 0; j < sizes.length; j++) {
    const along = ratios.slice(breaks[j], breaks[j + 1]);
    // Widths within a line are proportional to the photos' ratios and fill
    // the room the borders leave exactly.
    const sum = along.reduce((a, b) => a + b, 0);
    const room = length - (along.length + 1) * border;
    const alongEdges = edges(
      along.map((r) => (r / sum) * room),
      length,
    );
    for (let i = 0; i < along.length; i++) {
      rects.push({
        x: alongEdges[i],
        y: acrossEdges[j],
        w: alongEdges[i + 1] - alongEdges[i],
        h: acrossEdges[j + 1] - acrossEdges[j],
      });
    }
  }
  return rects;
}
