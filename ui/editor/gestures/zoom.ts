// The workspace zoom: scales the displayed canvas, never its resolution, and
// keeps the point at the centre of the visible area where it was.

import { viewZoom } from '../state/editor';

export const MIN_VIEW_ZOOM = 0.25;
export const MAX_VIEW_ZOOM = 4;

/** The scrollable canvas area and the layout canvas, set by the canvas view while mounted. */
export const workspaceElements: { area: HTMLElement | null; canvas: HTMLCanvasElement | null } = {
  area: null,
  canvas: null,
};

export function clampViewZoom(z: number): number {
  return Math.min(MAX_VIEW_ZOOM, Math.max(MIN_VIEW_ZOOM, z));
}

export function setViewZoom(factor: number): void {
  const z = clampViewZoom(factor);
  if (!Number.isFinite(z) || z === viewZoom.value) return;
  const { area, canvas } = workspaceElements;
  if (!area || !canvas) {
    viewZoom.value = z;
    return;
  }
  const box = area.getBoundingClientRect();
  const cx = box.left + area.clientWidth / 2;
  const cy = box.top + area.clientHeight / 2;
  const before = canvas.getBoundingClientRect();
  const fx = before.width > 0 ? (cx - before.left) / before.width : 0.5;
  const fy = before.height > 0 ? (cy - before.top) / before.height : 0.5;
  viewZoom.value = z;
  // The new size is laid out once the view has rendered it; scroll then.
  requestAnimationFrame(() => {
    const after = canvas.getBoundingClientRect();
    area.scrollLeft += after.left + fx * after.width - cx;
    area.scrollTop += after.top + fy * after.height - cy;
  });
}
