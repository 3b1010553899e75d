// The workspace zoom: scales the displayed canvas, never its resolution, and
// keeps the point at the centre of the visible area where it was.

import { workspaceElements } from '../canvas/elements';
import { viewZoom } from '../state/activity';

export const MIN_VIEW_ZOOM = 0.25;
export const MAX_VIEW_ZOOM = 4;

export function clampViewZoom(z: number): number {
  return Math.min(MAX_VIEW_ZOOM, Math.max(MIN_VIEW_ZOOM, z));
}

/** The canvas point, in fractions of its on-screen size, that the next frame
 * brings back to the centre. Zooms that come faster than frames (a wheel run,
 * a pinch) keep the first one: measuring again before the scroll has caught
 * up would take a point the user never had at the centre. */
let anchor: { fx: number; fy: number } | null = null;

export function setViewZoom(factor: number): void {
  const z = clampViewZoom(factor);
  if (!Number.isFinite(z) || z === viewZoom.value) return;
  const { area, canvas } = workspaceElements;
  if (!area || !canvas) {
    viewZoom.value = z;
    return;
  }
  const centre = () => {
    const box = area.getBoundingClientRect();
    return { cx: box.left + area.clientLeft + area.clientWidth / 2, cy: box.top + area.clientTop + area.clientHeight / 2 };
  };
  if (anchor === null) {
    const { cx, cy } = centre();
    const before = canvas.getBoundingClientRect();
    anchor = {
      fx: before.width > 0 ? (cx - before.left) / before.width : 0.5,
      fy: before.height > 0 ? (cy - before.top) / before.height : 0.5,
    };
    // The new size is laid out by the time the frame runs; scroll then.
    requestAnimationFrame(() => {
      const target = anchor!;
      anchor = null;
      const { cx: x, cy: y } = centre();
      const after = canvas.getBoundingClientRect();
      area.scrollLeft += after.left + target.fx * after.width - x;
      area.scrollTop += after.top + target.fy * after.height - y;
    });
  }
  viewZoom.value = z;
}
