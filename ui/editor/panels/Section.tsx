import type { ComponentChildren } from 'preact';
import { clearSelection, openSection, type Section as SectionName } from '../state/selection';

/** Opens `name`, or closes it when it is open; anything but opening Slot
 * properties deselects first. */
export function toggleSection(name: SectionName): void {
  const next = openSection.value === name ? null : name;
  if (!(name === 'slot' && next === 'slot')) clearSelection();
  openSection.value = next;
}

export function Section({ name, title, children }: { name: SectionName; title: string; children: () => ComponentChildren }) {
  const open = openSection.value === name;
  const id = `section-${name}`;
  return (
    <section class="section">
      <h2 class="section-heading">
        <button type="button" class="section-toggle" aria-expanded={open} aria-controls={id} onClick={() => toggleSection(name)}>
          <svg class={`chevron${open ? ' open' : ''}`} viewBox="0 0 16 16" aria-hidden="true">
            <path d="M6 3.5 10.5 8 6 12.5" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
          </svg>
          {title}
        </button>
      </h2>
      {open && <div class="section-body" id={id}>{children()}</div>}
    </section>
  );
}
