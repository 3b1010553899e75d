// Which slot, and which edge handle of the selected slot, lies under a
// pointer. The cores take the canvas's on-screen rectangle so they can be
// checked without a page; the wrappers read it from the mounted canvas.

import type { Slot } from '../../layout';
import { currentLayout } from '../state/selection';
import { workspaceElements } from './elements';

export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export type Handle = 'left' | 'right' | 'top' | 'bottom';

/** How far from a handle's centre, in CSS pixels on each axis, a press still takes it. */
export const HANDLE_REACH = 9;

type Box = Pick<Slot, 'x' | 'y' | 'w' | 'h'>;

/** The last slot whose rectangle, edges included, holds the point: the one drawn on top. */
export function slotAtPointIn<S extends Box>(rect: ScreenRect, slots: readonly S[], clientX: number, clientY: number): S | null {
  if (!(rect.width > 0 && rect.height > 0)) return null;
  const u = (clientX - rect.left) / rect.width;
  const v = (clientY - rect.top) / rect.height;
  for (let i = slots.length - 1; i >= 0; i--) {
    const s = slots[i];
    if (s.x <= u && u <= s.x + s.w && s.y <= v && v <= s.y + s.h) return s;
  }
  return null;
}

/** The handle centres in layout fractions, in the order they are tested. */
export function handleCentres(slot: Box): [Handle, number, number][] {
  return [
    ['left', slot.x, slot.y + slot.h / 2],
    ['right', slot.x + slot.w, slot.y + slot.h / 2],
    ['top', slot.x + slot.w / 2, slot.y],
    ['bottom', slot.x + slot.w / 2, slot.y + slot.h],
  ];
}

export function handleAtPointIn(rect: ScreenRect, pos: Point, slot: Box): Handle | null {
  for (const [handle, hx, hy] of handleCentres(slot)) {
    const cx = rect.left + hx * rect.width;
    const cy = rect.top + hy * rect.height;
    if (Math.abs(pos.x - cx) <= HANDLE_REACH && Math.abs(pos.y - cy) <= HANDLE_REACH) return handle;
  }
  return null;
}

function canvasRect(): ScreenRect | null {
  const canvas = workspaceElements.canvas;
  return canvas ? canvas.getBoundingClientRect() : null;
}

/** The slot of the shown layout under a client position, or null. */
export function slotAtPoint(clientX: number, clientY: number): Slot | null {
  const rect = canvasRect();
  return rect ? slotAtPointIn(rect, currentLayout.value.slots, clientX, clientY) : null;
}

/** The slot under a point of the page, when the layout canvas itself is the
 * topmost element there. */
export function slotUnderPoint(clientX: number, clientY: number): string | null {
  const canvas = workspaceElements.canvas;
  if (!canvas || document.elementFromPoint(clientX, clientY) !== canvas) return null;
  return slotAtPoint(clientX, clientY)?.id ?? null;
}

/** The handle of `slot` under the client position `pos`, or null. */
export function handleAtPoint(pos: Point, slot: Box): Handle | null {
  const rect = canvasRect();
  return rect ? handleAtPointIn(rect, pos, slot) : null;
}
