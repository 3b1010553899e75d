// What a canvas drag changes for a pointer offset from its press, one
// function per kind. Each frame works on a fresh draft of the project as it
// was at the press, so however many frames a drag lasts, nothing accumulates
// and nothing needs putting back.

import {
  EPSILON,
  isResizeLimited,
  placePhoto,
  RESIZE_LIMITED,
  resizeSlot,
  slotPixelRect,
  snapPosition,
  type Asset,
  type Layout,
  type Project,
  type ResizeMode,
  type Slot,
} from '../../layout';
import { type Guide } from '../state/activity';
import type { Handle } from '../canvas/hit';

export type DragKind = 'resize' | 'move' | 'rotate' | 'pan';

/** The drag under way on the layout canvas. */
export interface CanvasDrag {
  kind: DragKind;
  id: string;
  pointerId: number;
  /** Client position of the press. */
  x: number;
  y: number;
  /** The project as it was at the press: every frame starts from it, Escape publishes it back. */
  base: Project;
  /** The layout as it was at the press. */
  layout: Layout;
  /** The dragged slot as it was at the press. */
  original: Slot;
  /** Every slot of the layout as it was at the press, in list order. */
  slots: readonly Slot[];
  edge: Handle | null;
  /** On-screen size of the layout canvas at the press, in CSS pixels. */
  width: number;
  height: number;
  moved: boolean;
}

/** What an update needs beyond the drag itself. */
export interface DragContext {
  mode: ResizeMode;
  assets: readonly Asset[];
  /** The layout canvas's pixel size. */
  pixels: { width: number; height: number };
}

export interface DragUpdate {
  guides: Guide[];
  /** A text for the status line, when the update has one. */
  status?: string;
  /** Whether the slot's aspect-ratio choice goes back to "free". */
  resetAspect?: boolean;
}

/** Snapping reaches this far, in CSS pixels. */
export const SNAP_PIXELS = 8;

function liveSlot(drag: CanvasDrag, live: Slot[]): Slot | undefined {
  return live.find((s) => s.id === drag.id);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Applies the drag to `live`, the draft of the dragged layout's slots as they were at the press. */
export function updateDrag(
  drag: CanvasDrag,
  live: Slot[],
  dx: number,
  dy: number,
  disableSnap: boolean,
  ctx: DragContext,
): DragUpdate {
  switch (drag.kind) {
    case 'resize':
      return updateResize(drag, live, dx, dy, disableSnap, ctx);
    case 'move':
      return updateMove(drag, live, dx, dy, disableSnap);
    case 'rotate':
      return updateRotate(drag, live, dx);
    case 'pan':
      return updatePan(drag, live, dx, dy, ctx);
  }
}

function updateResize(
  drag: CanvasDrag,
  live: Slot[],
  dx: number,
  dy: number,
  disableSnap: boolean,
  ctx: DragContext,
): DragUpdate {
  const slot = liveSlot(drag, live);
  if (!slot || drag.edge === null) return { guides: [] };
  const horizontal = drag.edge === 'left' || drag.edge === 'right';
  const fromStart = drag.edge === 'left' || drag.edge === 'top';
  const axis = horizontal ? 'w' : 'h';
  const line = horizontal ? 'x' : 'y';
  const screen = horizontal ? drag.width : drag.height;
  const d = (horizontal ? dx : dy) / screen;
  const s = horizontal ? drag.original.x : drag.original.y;
  const z = horizontal ? drag.original.w : drag.original.h;
  const fixed = fromStart ? s + z : s;
  const dragged = fromStart ? s + d : s + z + d;
  const m = Math.min(0.01, z);
  const snap = disableSnap
    ? undefined
    : snapPosition(dragged, [0], drag.slots, drag.id, line, SNAP_PIXELS / screen, fromStart ? 0 : fixed + m, fromStart ? fixed - m : 1);
  const edgeAt = snap ? snap.position : dragged;
  const wanted = fromStart ? fixed - edgeAt : edgeAt - fixed;
  const message = resizeSlot(slot, live, axis, wanted, ctx.mode, fromStart ? 'start' : 'end');
  if (message !== undefined) return { guides: [], status: message };
  const update: DragUpdate = { guides: [], resetAspect: true };
  if (isResizeLimited(slot, axis, wanted)) update.status = RESIZE_LIMITED;
  if (snap) {
    const start = (t: Slot) => (horizontal ? t.x : t.y);
    const end = (t: Slot) => start(t) + (horizontal ? t.w : t.h);
    const near = (a: number, b: number) => Math.abs(a - b) <= EPSILON;
    const g = snap.guide;
    // In Shove mode the neighbour that offered the guide may have moved with the edge.
    const stillThere =
      g === 0 || g === 1 || live.some((t) => t.id !== drag.id && (near(start(t), g) || near(end(t), g)));
    const landed = fromStart ? start(slot) : end(slot);
    if (stillThere && near(landed, g)) update.guides.push({ axis: line, position: g });
  }
  return update;
}

function updateMove(drag: CanvasDrag, live: Slot[], dx: number, dy: number, disableSnap: boolean): DragUpdate {
  const slot = liveSlot(drag, live);
  const update: DragUpdate = { guides: [] };
  if (!slot) return update;
  const axes = [
    { line: 'x', offset: dx / drag.width, start: drag.original.x, size: drag.original.w, screen: drag.width },
    { line: 'y', offset: dy / drag.height, start: drag.original.y, size: drag.original.h, screen: drag.height },
  ] as const;
  for (const a of axes) {
    const highest = 1 - a.size;
    const kept = clamp(a.start + a.offset, 0, highest);
    const snap = disableSnap
      ? undefined
      : snapPosition(kept, [0, a.size], drag.slots, drag.id, a.line, SNAP_PIXELS / a.screen, 0, highest);
    slot[a.line] = snap ? snap.position : kept;
    if (snap) update.guides.push({ axis: a.line, position: snap.guide });
  }
  return update;
}

/** Half a degree per CSS pixel across, always within -180 up to 180. */
export function rotationFor(original: number, dx: number): number {
  const turned = original + dx * 0.5 + 180;
  return (((turned % 360) + 360) % 360) - 180;
}

function updateRotate(drag: CanvasDrag, live: Slot[], dx: number): DragUpdate {
  const slot = liveSlot(drag, live);
  if (slot) slot.rotation = rotationFor(drag.original.rotation, dx);
  return { guides: [] };
}

function updatePan(drag: CanvasDrag, live: Slot[], dx: number, dy: number, ctx: DragContext): DragUpdate {
  const slot = liveSlot(drag, live);
  const update: DragUpdate = { guides: [] };
  const o = drag.original;
  const asset = o.assetId == null ? undefined : ctx.assets.find((a) => a.id === o.assetId);
  if (!slot || !asset) return update;
  const { width, height } = ctx.pixels;
  const r = slotPixelRect(drag.layout, o, width, height);
  const areaW = r.right - r.left;
  const areaH = r.bottom - r.top;
  if (areaW <= 0 || areaH <= 0) return update;
  const place = placePhoto(o, asset, areaW, areaH);
  // The pointer's offset in canvas pixels, then along the photo's own axes in photo pixels.
  const px = (dx * width) / drag.width;
  const py = (dy * height) / drag.height;
  const cos = Math.cos(place.angle);
  const sin = Math.sin(place.angle);
  const u = (px * cos + py * sin) / place.scale;
  const v = (-px * sin + py * cos) / place.scale;
  if (place.panLimitX > 0) slot.panX = clamp(o.panX - u / place.panLimitX, -1, 1);
  if (place.panLimitY > 0) slot.panY = clamp(o.panY - v / place.panLimitY, -1, 1);
  return update;
}
