import {
  beginEditGroup,
  busy,
  currentLayout,
  edit,
  endEditGroup,
  revision,
  runBusy,
} from '../state/editor';
import { deleteShownLayout, duplicateShownLayout } from '../state/layouts';

export function LayoutSettings() {
  void revision.value;
  const layout = currentLayout.value;
  return (
    <div class="layout-settings">
      <div class="name-row">
        <label class="field grow">
          <span class="label">Name</span>
          <input
            type="text"
            value={layout.name}
            onFocus={beginEditGroup}
            onBlur={endEditGroup}
            onInput={(e) => edit(() => { layout.name = e.currentTarget.value; })}
          />
        </label>
        <button type="button" class="icon" aria-label="Duplicate layout" title="Duplicate layout" onClick={duplicateShownLayout}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="5" y="5" width="8.5" height="8.5" rx="1.5" /><path d="M10.5 2.5h-7a1 1 0 0 0-1 1v7" /></svg>
        </button>
        <button type="button" class="danger" disabled={busy.value} onClick={() => runBusy(deleteShownLayout)}>Delete</button>
      </div>
    </div>
  );
}
