import {
  INVALID_ASPECT,
  INVALID_SIZE,
  MIN_SIZE,
  NO_FIT,
  RATIO_DOES_NOT_FIT,
} from './messages';
import { solveLayout } from './solve';
import { assignGeometry } from './geometry';
import type { Axis, Edge, ResizeMode, Slot } from './types';

/**
 * Sets the slot's width (axis "w") or height ("h") to `value`. Layer mode
 * ("free") changes the slot alone; Shove mode ("neighbors") re-solves the
 * whole list. Returns a message, and then nothing has changed.
 */
export function resizeSlot(
  slot: Slot,
  slots: Slot[],
  axis: Axis,
  value: number,
  mode: ResizeMode,
  edge?: Edge,
): string | undefined {
  if (!Number.isFinite(value)) return INVALID_SIZE;
  if (mode === 'neighbors') return solveLayout(slot, slots, { axis, value, edge });
  resizeAlone(slot, axis, value, edge);
  return undefined;
}

function resizeAlone(slot: Slot, axis: Axis, value: number, edge?: Edge): void {
  const horizontal = axis === 'w';
  const size = horizontal ? slot.w : slot.h;
  const start = horizontal ? slot.x : slot.y;
  const end = start + size;
  const room = edge === 'start' ? end : 1 - start;
  let next = Math.max(MIN_SIZE, Math.min(room, value));
  const otherSize = horizontal ? slot.h : slot.w;
  const otherStart = horizontal ? slot.y : slot.x;
  // The other side grows from its start, so it must not pass the far edge.
  if (slot.locked) next = Math.min(next, (size * (1 - otherStart)) / otherSize);
  // A slot thinner than the smallest size may have less room than that size
  // at the layout's edge; the room wins, so that the slot stays inside.
  if (edge === 'start' ? next > end : start + next > 1) next = room;
  const otherNext = slot.locked ? otherSize * (next / size) : otherSize;
  // A slot on the far border (saved files may hold one within their
  // tolerance) has no room for any size, and one too small to scale has no
  // finite other side: either stays as it is.
  if (!(next > 0 && otherNext > 0 && Number.isFinite(otherNext))) return;
  if (horizontal) {
    slot.w = next;
    slot.h = otherNext;
  } else {
    slot.h = next;
    slot.w = otherNext;
  }
  if (edge === 'start') {
    if (horizontal) slot.x = end - next;
    else slot.y = end - next;
  }
}

/**
 * Gives the slot the physical aspect ratio `ratio` (width over height) on a
 * puzzle of `widthCm` x `heightCm`. Returns a message, and then nothing has
 * changed.
 */
export function setSlotAspect(
  slot: Slot,
  slots: Slot[],
  ratio: number,
  widthCm: number,
  heightCm: number,
  mode: ResizeMode,
): string | undefined {
  const positive = (v: number) => Number.isFinite(v) && v > 0;
  if (!positive(ratio) || !positive(widthCm) || !positive(heightCm)) return INVALID_ASPECT;
  const rho = (ratio * heightCm) / widthCm;
  if (mode === 'free') {
    const w = Math.min(slot.w, (1 - slot.y) * rho);
    const h = w / rho;
    if (w < MIN_SIZE || h < MIN_SIZE) return RATIO_DOES_NOT_FIT;
    slot.w = w;
    slot.h = h;
    return undefined;
  }
  const inPlace = solveLayout(slot, slots, { ratio: rho });
  if (inPlace !== NO_FIT || slots.length < 2) return inPlace;

  const lockedRatios = new Map(slots.filter((s) => s.locked).map((s) => [s.id, s.w / s.h]));
  const others = slots.filter((s) => s.id !== slot.id);
  const m = others.length;
  const arrangements: ((s: Slot, j: number) => void)[] = [
    // The target on the left half, the others stacked in the right half.
    (s, j) => Object.assign(s, { x: 0.5, y: j / m, w: 0.5, h: 1 / m }),
    // The target on the top half, the others side by side below.
    (s, j) => Object.assign(s, { x: j / m, y: 0.5, w: 1 / m, h: 0.5 }),
  ];
  const targetRects = [
    { x: 0, y: 0, w: 0.5, h: 1 },
    { x: 0, y: 0, w: 1, h: 0.5 },
  ];
  for (let a = 0; a < arrangements.length; a++) {
    const copies = slots.map((s) => ({ ...s }));
    let j = 0;
    let copiedTarget: Slot | undefined;
    for (const copy of copies) {
      if (copy.id === slot.id) {
        Object.assign(copy, targetRects[a]);
        copiedTarget = copy;
      } else {
        arrangements[a](copy, j++);
      }
    }
    if (!copiedTarget) return inPlace;
    const result = solveLayout(copiedTarget, copies, { ratio: rho }, lockedRatios);
    if (result === undefined) {
      assignGeometry(slots, copies);
      return undefined;
    }
    if (result !== NO_FIT) return result;
  }
  return NO_FIT;
}

export interface Snap {
  position: number;
  guide: number;
}

/**
 * Snaps a moving edge (offsets [0]) or slot start (offsets [0, size]) to the
 * layout's borders and the other slots' edges along `axis`. Among candidates
 * within `threshold` of `position` and inside lowest..highest the nearest
 * wins, and on equal distance the later one.
 */
export function snapPosition(
  position: number,
  offsets: readonly number[],
  slots: readonly Slot[],
  movingId: string,
  axis: 'x' | 'y',
  threshold: number,
  lowest: number,
  highest: number,
): Snap | undefined {
  const guides = [0, 1];
  for (const s of slots) {
    if (s.id === movingId) continue;
    const start = axis === 'x' ? s.x : s.y;
    guides.push(start, start + (axis === 'x' ? s.w : s.h));
  }
  let best: Snap | undefined;
  let bestDistance = threshold;
  for (const d of offsets) {
    for (const guide of guides) {
      const candidate = guide - d;
      if (candidate < lowest || candidate > highest) continue;
      const distance = Math.abs(candidate - position);
      if (distance <= bestDistance) {
        bestDistance = distance;
        best = { position: candidate, guide };
      }
    }
  }
  return best;
}

