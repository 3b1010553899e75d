// Integer rectangles and the dirty-region bookkeeping of the layout canvas.
// A redraw only repaints where some slot's drawing differs from last time;
// every other pixel is already what a full redraw would paint there.

export interface PixelRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function intersect(a: PixelRect, b: PixelRect): PixelRect | null {
  const x0 = Math.max(a.x0, b.x0);
  const y0 = Math.max(a.y0, b.y0);
  const x1 = Math.min(a.x1, b.x1);
  const y1 = Math.min(a.y1, b.y1);
  return x1 > x0 && y1 > y0 ? { x0, y0, x1, y1 } : null;
}

const area = (r: PixelRect) => (r.x1 - r.x0) * (r.y1 - r.y0);

const touches = (a: PixelRect, b: PixelRect) => a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;

const union = (a: PixelRect, b: PixelRect): PixelRect => ({
  x0: Math.min(a.x0, b.x0),
  y0: Math.min(a.y0, b.y0),
  x1: Math.max(a.x1, b.x1),
  y1: Math.max(a.y1, b.y1),
});

/** Beyond this many separate regions one bounding box is cheaper to repaint. */
const MAX_REGIONS = 24;
/** Beyond this share of the canvas a full repaint is as cheap as the regions. */
const FULL_SHARE = 0.6;

/**
 * Clips `rects` to the canvas and joins those that touch, so no pixel is
 * repainted twice. Answers the whole canvas when the regions cover most of it.
 */
export function mergeRegions(rects: readonly PixelRect[], width: number, height: number): PixelRect[] {
  const whole = { x0: 0, y0: 0, x1: width, y1: height };
  let out: PixelRect[] = [];
  for (const r of rects) {
    let next = intersect(r, whole);
    if (!next) continue;
    // Joining two regions can make the result touch one already kept.
    for (let i = 0; i < out.length; ) {
      if (touches(out[i], next)) {
        next = union(out[i], next);
        out.splice(i, 1);
        i = 0;
      } else i++;
    }
    out.push(next);
  }
  if (out.length > MAX_REGIONS) out = [out.reduce(union)];
  const total = out.reduce((sum, r) => sum + area(r), 0);
  return total > FULL_SHARE * width * height ? [whole] : out;
}
