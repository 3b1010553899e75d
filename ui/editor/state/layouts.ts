// Adding, duplicating and deleting layouts.

import { ask } from '../bridge';
import { createLayout, duplicateLayout } from '../../layout';
import { status } from './activity';
import { edit, project } from './document';
import { currentLayout, openSection, showLayout } from './selection';

export function addLayout(): void {
  const layout = createLayout();
  layout.name = `Layout ${project.value.layouts.length + 1}`;
  edit((p) => {
    p.layouts.push(layout);
  });
  showLayout(layout.id);
  openSection.value = 'layout';
}

export function duplicateShownLayout(): void {
  const copy = duplicateLayout(currentLayout.value, project.value.layouts);
  edit((p) => {
    p.layouts.push(copy);
  });
  showLayout(copy.id);
  openSection.value = 'layout';
  status.value = 'Layout duplicated.';
}

/** Run through runBusy. */
export async function deleteShownLayout(): Promise<void> {
  if (project.value.layouts.length <= 1) {
    status.value = 'A project needs at least one layout.';
    return;
  }
  const shown = currentLayout.value;
  if (!(await ask(`Delete "${shown.name}"?`, { title: 'Delete layout', kind: 'warning' }))) return;
  edit((p) => {
    p.layouts = p.layouts.filter((l) => l.id !== shown.id);
  });
  showLayout(project.value.layouts[0].id);
}
