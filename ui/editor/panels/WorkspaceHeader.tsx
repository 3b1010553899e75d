import { useDocKey } from './use-doc';
import type { Layout } from '../../layout';
import { currentLayout } from '../state/editor';

export function sizeCaption(layout: Layout): string {
  const pieces = layout.pieces === 0 ? 'CUSTOM' : `${layout.pieces} PIECES`;
  return `${pieces} · ${layout.widthCm} × ${layout.heightCm} CM`;
}

export function WorkspaceHeader() {
  useDocKey(() => { const l = currentLayout.value; return [l.name, l.pieces, l.widthCm, l.heightCm]; });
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
