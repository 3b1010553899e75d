// The page-wide keyboard shortcuts. Each acts only where the focus leaves the
// key to it, so text fields keep their own undo and Space; the file actions
// (save, open, new, close) work wherever the focus is.

import { message } from './bridge';
import { cancelOperation, gestureHooks, runBusy, spaceHeld, viewZoom } from './state/activity';
import { clearSelection, selectedSlotId, swapSourceSlotId } from './state/selection';
import { closeWindow, newProject, openProjectFile, saveProject, undoOrRedo } from './state/files';
import { exportShownLayout } from './state/export';
import { deleteSelectedSlot } from './state/slot-actions';
import { setViewZoom } from './gestures/zoom';
import { shortcutsSheet } from './keys-text';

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
    // What is in hand goes first; a second press cancels a running import or export.
    const cancel = cancelOperation.value;
    if (selectedSlotId.value !== null || gestureHooks.dragActive() || swapSourceSlotId.value !== null) act(clearSelection);
    else if (cancel) act(cancel);
    return;
  }
  if (command && !event.altKey) {
    if (key === 's') return act(() => void runBusy(async () => { await saveProject(event.shiftKey); }));
    if (key === 'o' && !event.shiftKey) return act(() => void runBusy(openProjectFile));
    if (key === 'n' && !event.shiftKey) return act(() => void runBusy(newProject));
    if (key === 'q' && !event.shiftKey) return act(() => void closeWindow());
  }
  if ((key === 'F1' && !command && !event.altKey) || (command && key === '?')) return act(showShortcuts);
  if (command && !event.altKey && !focusBlocks(focus, 'A')) {
    if (key === 'z') return act(() => undoOrRedo(event.shiftKey ? 'redo' : 'undo'));
    if (key === 'y' && !event.shiftKey) return act(() => undoOrRedo('redo'));
    if (key === 'e' && !event.shiftKey) return act(() => void runBusy(() => exportShownLayout('png')));
  }
  if (
    (key === 'Delete' || key === 'Backspace') &&
    selectedSlotId.value !== null &&
    !command &&
    !event.altKey &&
    !event.shiftKey &&
    !focusBlocks(focus, 'C')
  ) {
    return act(() => void runBusy(deleteSelectedSlot));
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

let sheetOpen = false;

/** The short list of keys, in a native message; one at a time. */
export function showShortcuts(): void {
  if (sheetOpen) return;
  sheetOpen = true;
  message(shortcutsSheet(), { title: 'Keyboard shortcuts', kind: 'info' })
    .catch(() => {})
    .finally(() => { sheetOpen = false; });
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
