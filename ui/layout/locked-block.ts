import { lockedBlockText, SELECT_HIGHLIGHTED_SLOT, UNLOCK_THIS_SLOT } from './messages';
import type { Layout } from './types';

export const LOCKED_HIGHLIGHT_MS = 3000;

/**
 * The warning shown while locked slots refuse a puzzle-size or orientation
 * change. The editor holds one of these and redraws on `onChange`.
 */
export interface LockedBlockState {
  /** Shown under the size controls until cleared; empty when none. */
  lockedWarning: string;
  /** Ids of the locked slots outlined on the canvas; a new array on every show. */
  lockedHighlight: string[];
  /** Grows on every show, so the outline animation can restart on the same slots. */
  highlightSerial: number;
  timer: ReturnType<typeof setTimeout> | null;
  /** Called when the highlight expires on its own. */
  onChange?: () => void;
}

export function createLockedBlockState(onChange?: () => void): LockedBlockState {
  return { lockedWarning: '', lockedHighlight: [], highlightSerial: 0, timer: null, onChange };
}

export function clearLockedBlock(state: LockedBlockState): void {
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
  state.lockedHighlight = [];
  state.lockedWarning = '';
}

/** Outlines the layout's locked slots for 3 s and sets the warning; returns the status text. */
export function showLockedBlock(state: LockedBlockState, layout: Layout): string {
  clearLockedBlock(state);
  state.lockedHighlight = layout.slots.filter((s) => s.locked).map((s) => s.id);
  state.highlightSerial++;
  state.lockedWarning = lockedBlockText(state.lockedHighlight.length);
  state.timer = setTimeout(() => {
    state.timer = null;
    state.lockedHighlight = [];
    state.onChange?.();
  }, LOCKED_HIGHLIGHT_MS);
  return state.lockedWarning;
}

/**
 * Selecting a slot while the warning shows explains what to do and clears
 * the warning. Returns the status text, or nothing when no warning showed.
 */
export function lockedBlockSelection(state: LockedBlockState, slotId: string): string | undefined {
  if (state.lockedWarning === '') return undefined;
  state.lockedWarning = '';
  return state.lockedHighlight.includes(slotId) ? UNLOCK_THIS_SLOT : SELECT_HIGHLIGHTED_SLOT;
}
