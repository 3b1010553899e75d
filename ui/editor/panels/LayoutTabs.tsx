import { useDoc } from './use-doc';
import { UNTITLED_LAYOUT } from '../../layout';
import { busy } from '../state/activity';
import { project } from '../state/document';
import { currentLayout, showLayout } from '../state/selection';
import { addLayout } from '../state/layouts';

function onTabKey(event: KeyboardEvent, index: number): void {
  const layouts = project.value.layouts;
  let next: number;
  switch (event.key) {
    case 'ArrowRight': next = (index + 1) % layouts.length; break;
    case 'ArrowLeft': next = (index - 1 + layouts.length) % layouts.length; break;
    case 'Home': next = 0; break;
    case 'End': next = layouts.length - 1; break;
    default: return;
  }
  event.preventDefault();
  const id = layouts[next].id;
  showLayout(id);
  // Every tab is in the page already, so the focus can move at once.
  document.getElementById(`tab-${id}`)?.focus();
}

export function LayoutTabs() {
  const layouts = useDoc(() => project.value.layouts.map(({ id, name }) => ({ id, name })));
  const shownId = useDoc(() => currentLayout.value.id);
  const disabled = busy.value;
  return (
    <nav class="layout-nav">
      <div class="tabs" role="tablist" aria-label="Layouts">
        {layouts.map((layout, index) => {
          const selected = layout.id === shownId;
          return (
            <button
              type="button"
              role="tab"
              id={`tab-${layout.id}`}
              key={layout.id}
              class="tab"
              aria-selected={selected}
              aria-controls="workspace"
              tabIndex={selected ? 0 : -1}
              disabled={disabled}
              onClick={() => showLayout(layout.id)}
              onKeyDown={(e) => onTabKey(e, index)}
            >
              <svg viewBox="0 0 16 16" aria-hidden="true" class="tab-icon">
                <rect x="2" y="2" width="5" height="5" rx="1" /><rect x="9" y="2" width="5" height="5" rx="1" />
                <rect x="2" y="9" width="5" height="5" rx="1" /><rect x="9" y="9" width="5" height="5" rx="1" />
              </svg>
              <span class="tab-name">{layout.name === '' ? UNTITLED_LAYOUT : layout.name}</span>
            </button>
          );
        })}
      </div>
      <button type="button" class="small add-layout" disabled={disabled} onClick={addLayout}>
        <svg viewBox="0 0 16 16" aria-hidden="true" class="plus"><path d="M8 3v10M3 8h10" /></svg>
        Add layout
      </button>
    </nav>
  );
}
