// What the print checks mark on the layout canvas, in the canvas's own
// pixels: warning badges on soft slots, tints on the pieces the puzzle check
// flagged, and the cut line with its safe margin. Pure values; the canvas
// draws them with drawPrintMarks.

import { signal } from '@preact/signals';
import { layoutPrintResolutions, slotPixelRect, type Asset, type Layout, type PrintQuality } from '../../layout';
import type { PuzzleCheckResult } from '../commands';
import { project } from './document';
import { currentLayout } from './selection';
import { shownPuzzleCheck } from './puzzle-check';

/** Puzzle printers' cutting tolerance: content this close to the cut line may be lost. */
export const SAFE_MARGIN_MM = 3;

/** The safe-margin overlay: off at first, kept for the run, never in the document. */
export const showSafeMargins = signal(false);

export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface PrintBadge {
  slotId: string;
  /** The slot's picture area: the badge sits in its top-left corner and is clipped to it. */
  area: Rect;
  label: string;
  quality: Exclude<PrintQuality, 'good'>;
}

export interface PieceTint extends Rect {
  kind: 'flat' | 'lookAlike';
}

export interface PrintMarks {
  badges: PrintBadge[];
  tints: PieceTint[];
  /** The puzzle's outer cut line and the safe area inside it, when shown. */
  margins: { cut: Rect; safe: Rect } | null;
}

/** Badges for slots below 150 DPI, worst first, on a `width` x `height` raster. */
export function printBadges(
  layout: Layout,
  assets: readonly Asset[],
  width: number,
  height: number,
): PrintBadge[] {
  const out: PrintBadge[] = [];
  for (const row of layoutPrintResolutions(layout, assets)) {
    if (row.quality === 'good') continue;
    const r = slotPixelRect(layout, layout.slots[row.index], width, height);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    out.push({
      slotId: row.slotId,
      area: { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom },
      label: `${Math.round(row.dpi)} DPI`,
      quality: row.quality,
    });
  }
  return out;
}

/** The flagged pieces' rectangles, on the same grid the core measured. */
export function pieceTints(check: PuzzleCheckResult, width: number, height: number): PieceTint[] {
  const cell = (i: number): Rect => {
    const c = i % check.columns;
    const r = Math.floor(i / check.columns);
    return {
      x0: (c * width) / check.columns,
      y0: (r * height) / check.rows,
      x1: ((c + 1) * width) / check.columns,
      y1: ((r + 1) * height) / check.rows,
    };
  };
  return [
    ...check.flat.map((i) => ({ ...cell(i), kind: 'flat' as const })),
    ...check.lookAlike.map((i) => ({ ...cell(i), kind: 'lookAlike' as const })),
  ];
}

/** The cut line and the safe area 3 mm inside it, millimetres measured against the width as borders are. */
export function safeMargins(layout: Pick<Layout, 'widthCm'>, width: number, height: number): { cut: Rect; safe: Rect } {
  const inset = (SAFE_MARGIN_MM / (layout.widthCm * 10)) * width;
  return {
    cut: { x0: 0, y0: 0, x1: width, y1: height },
    safe: { x0: inset, y0: inset, x1: width - inset, y1: height - inset },
  };
}

export function printMarks(
  layout: Layout,
  assets: readonly Asset[],
  check: PuzzleCheckResult | null,
  margins: boolean,
  width: number,
  height: number,
): PrintMarks {
  return {
    badges: printBadges(layout, assets, width, height),
    tints: check ? pieceTints(check, width, height) : [],
    margins: margins ? safeMargins(layout, width, height) : null,
  };
}

/**
 * The shown layout's marks for a raster of the layout canvas's size; read
 * inside the canvas's drawing effect so that an edit redraws them in the
 * same frame.
 */
export function shownPrintMarks(width: number, height: number): PrintMarks {
  return printMarks(currentLayout.value, project.value.assets, shownPuzzleCheck.value, showSafeMargins.value, width, height);
}
