// What is worth a look before a layout is exported: one list, asked as one
// question before the file dialog.

import { layoutPrintResolutions, PRINT_DPI_LOW, type Asset, type Layout } from '../../layout';

/** The core's export limits (a side of at most 65,535 pixels, 150 megapixels). */
export const EXPORT_MAX_SIDE = 65535;
export const EXPORT_MAX_PIXELS = 150_000_000;
export const MAX_DPI = 600;

/** Pixels along `cm` at `dpi`, rounded as the core rounds them. */
export function exportPixels(cm: number, dpi: number): number {
  const v = Math.round((cm / 2.54) * dpi);
  return v > 0 ? v : 0;
}

export function exportFits(layout: Pick<Layout, 'widthCm' | 'heightCm'>, dpi: number): boolean {
  const w = exportPixels(layout.widthCm, dpi);
  const h = exportPixels(layout.heightCm, dpi);
  return w >= 1 && h >= 1 && w <= EXPORT_MAX_SIDE && h <= EXPORT_MAX_SIDE && w * h <= EXPORT_MAX_PIXELS;
}

/** The highest DPI at which the layout fits the limits, or null when none does. */
export function highestFittingDpi(layout: Pick<Layout, 'widthCm' | 'heightCm'>): number | null {
  for (let dpi = MAX_DPI; dpi >= 1; dpi--) if (exportFits(layout, dpi)) return dpi;
  return null;
}

/** The share of the unit square that no slot covers, from 0 to 1. Strips
 * between the slots' left and right edges each merge their slots' spans. */
export function uncoveredShare(slots: readonly { x: number; y: number; w: number; h: number }[]): number {
  const clip = (v: number) => Math.min(1, Math.max(0, v));
  const rects = slots
    .map((s) => ({ x0: clip(s.x), x1: clip(s.x + s.w), y0: clip(s.y), y1: clip(s.y + s.h) }))
    .filter((r) => r.x1 > r.x0 && r.y1 > r.y0);
  const xs = [...new Set([0, 1, ...rects.flatMap((r) => [r.x0, r.x1])])].sort((a, b) => a - b);
  let covered = 0;
  for (let i = 0; i + 1 < xs.length; i++) {
    const [a, b] = [xs[i], xs[i + 1]];
    const spans = rects.filter((r) => r.x0 <= a && r.x1 >= b).map((r) => [r.y0, r.y1]).sort((p, q) => p[0] - q[0]);
    let length = 0;
    let end = -Infinity;
    for (const [y0, y1] of spans) {
      if (y1 <= end) continue;
      length += y1 - Math.max(y0, end);
      end = y1;
    }
    covered += length * (b - a);
  }
  return Math.max(0, 1 - covered);
}

// Slivers below this are rounding between slots that meet, not a gap.
const UNCOVERED_NOTICED = 0.001;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/**
 * The problems of exporting `layout` at `dpi`, each a line the user reads;
 * empty when there is nothing to say. `unshown` names the photos whose
 * preview could not be made, and whether their file is missing or cannot be read.
 */
export function preflightProblems(
  layout: Layout,
  assets: readonly Asset[],
  dpi: number,
  unshown: ReadonlyMap<string, 'missing' | 'unreadable'> = new Map(),
): string[] {
  const problems: string[] = [];
  const empty = layout.slots.filter((s) => s.assetId == null).length;
  if (empty > 0) problems.push(`${plural(empty, 'slot has', 'slots have')} no photo.`);
  const uncovered = uncoveredShare(layout.slots);
  if (uncovered >= UNCOVERED_NOTICED) {
    const shown = uncovered >= 0.995 ? '100' : String(Math.max(1, Math.round(uncovered * 100)));
    problems.push(`${shown} % of the puzzle is covered by no slot and prints as the border colour.`);
  }
  const soft = layoutPrintResolutions(layout, assets).filter((r) => Math.round(r.dpi) < PRINT_DPI_LOW);
  if (soft.length > 0) {
    problems.push(`${plural(soft.length, 'slot prints', 'slots print')} below ${PRINT_DPI_LOW} DPI (lowest ${Math.round(soft[0].dpi)} DPI).`);
  }
  const byId = new Map(assets.map((a) => [a.id, a]));
  const used = [...new Set(layout.slots.map((s) => s.assetId).filter((id): id is string => id != null))];
  for (const [fault, label] of [['missing', 'Photo missing'], ['unreadable', 'Photo cannot be read']] as const) {
    const names = used.filter((id) => unshown.get(id) === fault).map((id) => byId.get(id)?.name ?? id);
    if (names.length > 0) problems.push(`${label}: ${names.join(', ')}.`);
  }
  if (!exportFits(layout, dpi)) {
    const megapixels = Math.round((exportPixels(layout.widthCm, dpi) * exportPixels(layout.heightCm, dpi)) / 1e6);
    const best = highestFittingDpi(layout);
    problems.push(
      `At ${dpi} DPI the export is ${megapixels} megapixels, over the 150 megapixel limit` +
        (best === null ? '.' : `; ${best} DPI is the highest that fits.`),
    );
  }
  return problems;
}

/** The one question that lists them. */
export function preflightQuestion(layoutName: string, problems: readonly string[]): string {
  return `Before exporting “${layoutName}”:\n${problems.map((p) => `• ${p}`).join('\n')}`;
}
