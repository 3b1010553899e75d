// The keys the canvas area answers while it has the focus.

import { completeSwap } from '../../layout';
import { status } from '../state/activity';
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
  const targetId = target?.id;
  // The engine works on the draft, so it is given the draft's own target slot
  // and answers with ids only: drafts end with the recipe.
  const outcome = editShown((layout) => {
    const result = completeSwap(layout, source, layout.slots.find((s) => s.id === targetId));
    return { status: result.status, pending: result.pending, select: result.select?.id };
  });
  if (!outcome.pending) swapSourceSlotId.value = null;
  if (outcome.select !== undefined) selectSlot(outcome.select);
  status.value = outcome.status;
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
