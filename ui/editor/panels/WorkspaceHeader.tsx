import { useDoc } from './use-doc';
import type { Layout } from '../../layout';
import { currentLayout } from '../state/selection';

export function sizeCaption(layout: Pick<Layout, 'pieces' | 'widthCm' | 'heightCm'>): string {
  const pieces = layout.pieces === 0 ? 'CUSTOM' : `${layout.pieces} PIECES`;
  return `${pieces} · ${layout.widthCm} × ${layout.heightCm} CM`;
}

export function WorkspaceHeader() {
  const layout = useDoc(() => {
    const { name, pieces, widthCm, heightCm } = currentLayout.value;
    return { name, pieces, widthCm, heightCm };
  });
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
