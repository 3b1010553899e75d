// Drawing the print checks' marks (state/print-overlay.ts) onto the overlay canvas.

import type { PrintMarks } from '../state/print-overlay';

const TINT = { flat: '#3d7fd666', lookAlike: '#d9a22b66' } as const;
const BADGE = { low: '#b8860b', poor: '#b3261e' } as const;
const CUT_COLOUR = '#292a27';
const SAFE_COLOUR = '#bd6848';

/**
 * Draws `marks` on a context whose pixels are the layout canvas's; `f` is
 * canvas pixels per CSS pixel, so badges and lines keep their size on screen.
 * Tints go first, so badges and margin lines stay readable over them.
 */
export function drawPrintMarks(ctx: CanvasRenderingContext2D, marks: PrintMarks, f: number): void {
  ctx.save();
  for (const t of marks.tints) {
    ctx.fillStyle = TINT[t.kind];
    ctx.fillRect(t.x0, t.y0, t.x1 - t.x0, t.y1 - t.y0);
  }
  if (marks.margins) {
    const { cut, safe } = marks.margins;
    ctx.lineWidth = 1.5 * f;
    ctx.strokeStyle = CUT_COLOUR;
    ctx.setLineDash([]);
    ctx.strokeRect(cut.x0 + ctx.lineWidth / 2, cut.y0 + ctx.lineWidth / 2, cut.x1 - cut.x0 - ctx.lineWidth, cut.y1 - cut.y0 - ctx.lineWidth);
    ctx.strokeStyle = SAFE_COLOUR;
    ctx.setLineDash([6 * f, 4 * f]);
    ctx.strokeRect(safe.x0, safe.y0, safe.x1 - safe.x0, safe.y1 - safe.y0);
    ctx.setLineDash([]);
  }
  ctx.font = `600 ${11 * f}px "DM Sans", system-ui, sans-serif`;
  // The context keeps the labels' centred text from an earlier drawing.
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  for (const b of marks.badges) {
    const pad = 5 * f;
    const h = 18 * f;
    const w = ctx.measureText(b.label).width + 2 * pad;
    const x = b.area.x0 + 6 * f;
    const y = b.area.y0 + 6 * f;
    ctx.save();
    ctx.beginPath();
    ctx.rect(b.area.x0, b.area.y0, b.area.x1 - b.area.x0, b.area.y1 - b.area.y0);
    ctx.clip();
    ctx.fillStyle = BADGE[b.quality];
    ctx.beginPath();
    ctx.roundRect(x, y, w, h, 6 * f);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.fillText(b.label, x + pad, y + h / 2);
    ctx.restore();
  }
  ctx.restore();
}
