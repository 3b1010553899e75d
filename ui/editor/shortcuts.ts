// The page-wide keyboard shortcuts. Each acts only where the focus leaves the
// key to it, so text fields keep their own undo and Space.

import { gestureHooks, spaceHeld, viewZoom } from './state/activity';
import { clearSelection, selectedSlotId, swapSourceSlotId } from './state/selection';
import { undoOrRedo } from './state/files';
import { setViewZoom } from './gestures/zoom';

type Rule = 'A' | 'B' | 'C';

const TEXTLESS_INPUTS: Record<Rule, ReadonlySet<string>> = {
  A: new Set(['range', 'checkbox', 'color']),
  B: new Set(['range']),
  C: new Set(['range']),
};

/** Whether the focused element, or one of its ancestors, takes the key under `rule`. */
export function focusBlocks(target: EventTarget | null, rule: Rule): boolean {
  for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
    if (el instanceof HTMLInputElement) {
      if (!TEXTLESS_INPUTS[rule].has(el.type)) return true;
    } else if (el instanceof HTMLTextAreaElement) {
      return true;
    } else if (el instanceof HTMLSelectElement || el instanceof HTMLButtonElement) {
      if (rule !== 'A' && !(rule === 'C' && el instanceof HTMLButtonElement)) return true;
    } else if (el instanceof HTMLElement && el.isContentEditable) {
      return true;
    }
  }
  return false;
}

export function onKeyDown(event: KeyboardEvent): void {
  const command = event.metaKey || event.ctrlKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const focus = document.activeElement ?? event.target;
  const act = (fn: () => void) => {
    event.preventDefault();
    fn();
  };
  if (key === 'Escape') {
    if (selectedSlotId.value !== null || gestureHooks.dragActive() || swapSourceSlotId.value !== null) act(clearSelection);
    return;
  }
  if (command && !event.altKey && !focusBlocks(focus, 'A')) {
    if (key === 'z') return act(() => undoOrRedo(event.shiftKey ? 'redo' : 'undo'));
    if (key === 'y' && !event.shiftKey) return act(() => undoOrRedo('redo'));
  }
  if (
    event.code === 'Space' &&
    selectedSlotId.value === null &&
    !command &&
    !event.altKey &&
    !focusBlocks(focus, 'B')
  ) {
    return act(() => {
      spaceHeld.value = true;
    });
  }
  if (command && !event.altKey && !focusBlocks(focus, 'C')) {
    if (key === '+' || key === '=' || event.code === 'NumpadAdd') return act(() => setViewZoom(viewZoom.value * 1.25));
    if (key === '-' || key === '_' || event.code === 'NumpadSubtract') return act(() => setViewZoom(viewZoom.value / 1.25));
    if (key === '0' || event.code === 'Numpad0') return act(() => setViewZoom(1));
  }
}

export function onKeyUp(event: KeyboardEvent): void {
  if (event.code === 'Space') spaceHeld.value = false;
}

/** Listens on the whole page; returns the function that stops listening. */
export function installShortcuts(onBlur: () => void): () => void {
  const blur = () => {
    spaceHeld.value = false;
    onBlur();
  };
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', blur);
  return () => {
    window.removeEventListener('keydown', onKeyDown);
    window.removeEventListener('keyup', onKeyUp);
    window.removeEventListener('blur', blur);
  };
}
