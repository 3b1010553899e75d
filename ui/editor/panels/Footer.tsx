import { useDoc } from './use-doc';
import { busy } from '../state/activity';
import { canRedo, canUndo } from '../state/history';
import { currentLayout, selectedSlot } from '../state/selection';
import { undoOrRedo } from '../state/files';
import { ZoomControls } from './ZoomControls';
import { chordAria, withKeys } from '../keys-text';

const HISTORY_BUTTONS = {
  undo: {
    label: 'Undo',
    title: withKeys('Undo', ['Mod+Z']),
    keys: chordAria('Mod+Z'),
    path: 'M6 4 2.5 7.5 6 11M3 7.5h6.5a3.5 3.5 0 0 1 0 7H8',
    able: canUndo,
  },
  redo: {
    label: 'Redo',
    title: withKeys('Redo', ['Mod+Shift+Z', 'Mod+Y']),
    keys: `${chordAria('Mod+Shift+Z')} ${chordAria('Mod+Y')}`,
    path: 'M10 4l3.5 3.5L10 11M13 7.5H6.5a3.5 3.5 0 0 0 0 7H8',
    able: canRedo,
  },
} as const;

function HistoryButton({ which }: { which: 'undo' | 'redo' }) {
  const b = HISTORY_BUTTONS[which];
  return (
    <button
      type="button"
      class="icon"
      aria-label={b.label}
      title={b.title}
      aria-keyshortcuts={b.keys}
      disabled={busy.value || !b.able.value}
      onClick={() => undoOrRedo(which)}
    >
      <svg viewBox="0 0 16 16" aria-hidden="true"><path d={b.path} /></svg>
    </button>
  );
}

export function Footer() {
  const count = useDoc(() => currentLayout.value.slots.length);
  const anySelected = useDoc(() => selectedSlot.value !== null);
  return (
    <footer class="workspace-footer">
      <span class="caption">
        {count} SLOTS · {anySelected ? 'SLOT SELECTED' : 'CLICK A SLOT TO EDIT'}
      </span>
      <div class="footer-tools">
        <HistoryButton which="undo" />
        <HistoryButton which="redo" />
        <ZoomControls />
      </div>
    </footer>
  );
}
