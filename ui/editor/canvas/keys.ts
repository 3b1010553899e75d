// The keys the canvas area answers while it has the focus.

import { completeSwap, SWAP_NEEDS_OTHER_SLOT } from '../../layout';
import { report } from '../state/activity';
import {
  currentLayout,
  editShown,
  selectedSlot,
  selectedSlotId,
  selectSlot,
  swapSourceSlotId,
} from '../state/selection';

/** The slot index an arrow key moves to among `count` slots from `current`
 * (-1 for none): onwards with wrapping, and from none to the first or the last. */
export function steppedIndex(count: number, current: number, step: 1 | -1): number {
  if (count === 0) return -1;
  if (current < 0 || current >= count) return step === 1 ? 0 : count - 1;
  return (current + step + count) % count;
}

/** Swaps the waiting photo with the selected slot's, as a click on that slot would. */
export function swapWithSlot(target: ReturnType<typeof selectedSlot.peek>): void {
  const source = swapSourceSlotId.value;
  if (source === null) return;
  const outcome = editShown((layout) => completeSwap(layout, source, target?.id));
  // Only a press on the waiting slot itself (or on none) keeps the swap waiting.
  if (outcome.ok || outcome.error !== SWAP_NEEDS_OTHER_SLOT) swapSourceSlotId.value = null;
  if (outcome.ok) selectSlot(outcome.value);
  report(outcome);
}

/** Handles a key pressed on the canvas area; answers whether it was used. */
export function canvasAreaKey(event: KeyboardEvent): boolean {
  if (event.key === 'Enter') {
    if (swapSourceSlotId.value === null) return false;
    event.preventDefault();
    swapWithSlot(selectedSlot.value);
    return true;
  }
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return false;
  const slots = currentLayout.value.slots;
  if (slots.length === 0) return false;
  event.preventDefault();
  const current = slots.findIndex((s) => s.id === selectedSlotId.value);
  selectSlot(slots[steppedIndex(slots.length, current, event.key === 'ArrowRight' ? 1 : -1)].id);
  return true;
}
