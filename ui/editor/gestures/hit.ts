// Pointer positions against the layout canvas's on-screen rectangle: which
// slot lies under the pointer and which handle of the selected slot it is on.
// Pure, so the gestures can be driven without a page.

import type { Slot } from '../../layout';

export type Handle = 'left' | 'right' | 'top' | 'bottom';

/** An on-screen rectangle in CSS pixels, as getBoundingClientRect gives it. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Half the side of the square around a handle's centre that counts as the handle. */
const HANDLE_REACH = 9;

/** The topmost slot whose rectangle (edges included) holds the point. */
export function slotAtPoint(slots: readonly Slot[], box: Box, clientX: number, clientY: number): Slot | null {
  const u = (clientX - box.left) / box.width;
  const v = (clientY - box.top) / box.height;
  for (let i = slots.length - 1; i >= 0; i--) {
    const s = slots[i];
    if (s.x <= u && u <= s.x + s.w && s.y <= v && v <= s.y + s.h) return s;
  }
  return null;
}

/** The first handle of `slot` whose centre is within reach of the point on both axes. */
export function handleAtPoint(slot: Slot, box: Box, clientX: number, clientY: number): Handle | null {
  const centres: [Handle, number, number][] = [
    ['left', slot.x, slot.y + slot.h / 2],
    ['right', slot.x + slot.w, slot.y + slot.h / 2],
    ['top', slot.x + slot.w / 2, slot.y],
    ['bottom', slot.x + slot.w / 2, slot.y + slot.h],
  ];
  for (const [handle, u, v] of centres) {
    const x = box.left + u * box.width;
    const y = box.top + v * box.height;
    if (Math.abs(clientX - x) <= HANDLE_REACH && Math.abs(clientY - y) <= HANDLE_REACH) return handle;
  }
  return null;
}
