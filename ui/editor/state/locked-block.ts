// The locked-slot block: when locked slots refuse a change of the puzzle's
// size or orientation, the warning under the size controls names how many,
// and the canvas outlines them for 3 s. The layout engine only answers which
// slots refused; what the user is shown, and for how long, is decided here.

import { batch, signal } from '@preact/signals';
import type { Layout } from '../../layout';

export const LOCKED_HIGHLIGHT_MS = 3000;
export const UNLOCK_THIS_SLOT = 'Unlock this slot\u2019s aspect ratio in Slot properties.';
export const SELECT_HIGHLIGHTED_SLOT = 'Select a highlighted slot to unlock its aspect ratio.';

/** "{v} locked slot{s} prevent{t} this change. Unlock {their} aspect ratio{s}." */
export function lockedBlockText(count: number): string {
  return count === 1
    ? '1 locked slot prevents this change. Unlock its aspect ratio.'
    : `${count} locked slots prevent this change. Unlock their aspect ratios.`;
}

/** Shown under the size controls until cleared; empty when none. */
export const lockedWarning = signal('');
/** The ids of the locked slots outlined on the canvas. */
export const lockedHighlight = signal<readonly string[]>([]);
/** Grows on every show, so the outline's animation starts over on the same slots. */
export const lockedHighlightSerial = signal(0);

let timer: ReturnType<typeof setTimeout> | null = null;

export function clearLockedBlock(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  batch(() => {
    lockedHighlight.value = [];
    lockedWarning.value = '';
  });
}

/** Outlines the slots that refused (a layout's locked slots) for 3 s and sets the warning; answers its text. */
export function showLockedBlock(lockedBy: readonly string[] | Layout): string {
  const ids = 'slots' in lockedBy ? lockedBy.slots.filter((s) => s.locked).map((s) => s.id) : lockedBy;
  clearLockedBlock();
  const text = lockedBlockText(ids.length);
  batch(() => {
    lockedHighlight.value = [...ids];
    lockedHighlightSerial.value++;
    lockedWarning.value = text;
  });
  timer = setTimeout(() => {
    timer = null;
    lockedHighlight.value = [];
  }, LOCKED_HIGHLIGHT_MS);
  return text;
}

/**
 * Selecting a slot while the warning shows explains what to do and clears
 * the warning. Answers the status text, or nothing when no warning showed.
 */
export function lockedBlockSelection(slotId: string): string | undefined {
  if (lockedWarning.peek() === '') return undefined;
  lockedWarning.value = '';
  return lockedHighlight.peek().includes(slotId) ? UNLOCK_THIS_SLOT : SELECT_HIGHLIGHTED_SLOT;
}
