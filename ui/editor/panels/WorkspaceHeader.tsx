import type { Layout } from '../../layout';
import { currentLayout, revision } from '../state/editor';

export function sizeCaption(layout: Layout): string {
  const pieces = layout.pieces === 0 ? 'CUSTOM' : `${layout.pieces} PIECES`;
  return `${pieces} · ${layout.widthCm} × ${layout.heightCm} CM`;
}

export function WorkspaceHeader() {
  void revision.value;
  const layout = currentLayout.value;
  return (
    <header class="workspace-header">
      <div>
        <div class="caption">YOUR CANVAS</div>
        <h1 class="workspace-title">{layout.name}</h1>
      </div>
      <div class="caption size">{sizeCaption(layout)}</div>
    </header>
  );
}
