// The solver's first Shove drags run its WebAssembly and glue in the script
// engine's lowest tiers, several times slower than later ones. A few hundred
// solves of the shape a drag asks for, before the user drags, move that cost
// out of the first gesture. Each call here is one such solve on a layout of
// its own, so nothing the user holds is touched.

import { solveLayout } from './solve';
import type { Slot } from './types';

const COLS = 6;

function practiceSlots(): Slot[] {
  const slots: Slot[] = [];
  for (let n = 0; n < COLS * COLS; n++) {
    slots.push({
      id: `w${n}`, assetId: null,
      x: (n % COLS) / COLS, y: Math.floor(n / COLS) / COLS, w: 1 / COLS, h: 1 / COLS,
      rotation: 0, zoom: 1, panX: 0, panY: 0, locked: n % 4 === 1,
    });
  }
  return slots;
}

/** One Shove resize of a 6 × 6 grid with a quarter of its slots locked, as a
 * drag frame asks it; `step` varies the request so that every solve works. */
export function practiceSolve(step: number): string | undefined {
  const slots = practiceSlots();
  const target = slots[14];
  const axis = step % 2 ? 'w' : 'h';
  const d = ((step % 40) - 20 + 0.5) / 2400;
  return solveLayout(target, slots, { axis, value: (axis === 'w' ? target.w : target.h) + d, edge: 'end' });
}
