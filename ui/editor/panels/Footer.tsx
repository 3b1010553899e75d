import { useDocKey } from './use-doc';
import { busy, canRedo, canUndo, currentLayout, selectedSlot } from '../state/editor';
import { undoOrRedo } from '../state/files';
import { ZoomControls } from './ZoomControls';

export function Footer() {
  useDocKey(() => currentLayout.value.slots.length);
  const count = currentLayout.value.slots.length;
  return (
    <footer class="workspace-footer">
      <span class="caption">
        {count} SLOTS · {selectedSlot.value ? 'SLOT SELECTED' : 'CLICK A SLOT TO EDIT'}
      </span>
      <div class="footer-tools">
        <button
          type="button"
          class="icon"
          aria-label="Undo"
          title="Undo (⌘Z / Ctrl+Z)"
          aria-keyshortcuts="Meta+Z Control+Z"
          disabled={busy.value || !canUndo.value}
          onClick={() => undoOrRedo('undo')}
        >
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M6 4 2.5 7.5 6 11M3 7.5h6.5a3.5 3.5 0 0 1 0 7H8" /></svg>
        </button>
        <button
          type="button"
          class="icon"
          aria-label="Redo"
          title="Redo (⌘⇧Z / Ctrl+Shift+Z or Ctrl+Y)"
          aria-keyshortcuts="Meta+Shift+Z Control+Shift+Z Control+Y"
          disabled={busy.value || !canRedo.value}
          onClick={() => undoOrRedo('redo')}
        >
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M10 4l3.5 3.5L10 11M13 7.5H6.5a3.5 3.5 0 0 0 0 7H8" /></svg>
        </button>
        <ZoomControls />
      </div>
    </footer>
  );
}
