// How big the canvases are in pixels and how big they are shown.

import type { Layout } from '../../layout';

export interface Size {
  width: number;
  height: number;
}

/** The canvases' resolution is tied to the puzzle's proportions, never to the screen. */
export const CANVAS_LONG_SIDE = 2400;
/** Twice the padding that keeps the canvas off the edges of its area. */
export const CANVAS_MARGIN = 70;

export function canvasSize(layout: Pick<Layout, 'widthCm' | 'heightCm'>): Size {
  const { widthCm, heightCm } = layout;
  const short = (a: number, b: number) => Math.max(1, Math.round((CANVAS_LONG_SIDE * a) / b));
  if (widthCm >= heightCm) return { width: CANVAS_LONG_SIDE, height: short(heightCm, widthCm) };
  return { width: short(widthCm, heightCm), height: CANVAS_LONG_SIDE };
}

/** The canvas's on-screen size in CSS pixels for a visible area of
 * `areaWidth` x `areaHeight`: fitted inside the padding, then zoomed. */
export function fittedSize(
  areaWidth: number,
  areaHeight: number,
  layout: Pick<Layout, 'widthCm' | 'heightCm'>,
  zoom: number,
): Size {
  const ratio = layout.widthCm / layout.heightCm;
  const width = Math.max(1, Math.min(areaWidth - CANVAS_MARGIN, (areaHeight - CANVAS_MARGIN) * ratio));
  return { width: width * zoom, height: (width / ratio) * zoom };
}
