// The editor's frame: the side panel with its sections beside the workspace.

import { busy } from './state/activity';
import { clearSelection, currentLayout } from './state/selection';
import { CanvasView } from './canvas/CanvasView';
import { ExportSection } from './panels/ExportSection';
import { Footer } from './panels/Footer';
import { LayoutSettings } from './panels/LayoutSettings';
import { LayoutTabs } from './panels/LayoutTabs';
import { PhotosSection } from './panels/PhotosSection';
import { ProjectSection } from './panels/ProjectSection';
import { Section } from './panels/Section';
import { SlotProperties } from './panels/SlotProperties';
import { StatusLine } from './panels/StatusLine';
import { WorkspaceHeader } from './panels/WorkspaceHeader';
import { UpdateButton, UpdateNotice } from './update';

function BrandMark() {
  return (
    <span class="brand-mark" aria-hidden="true">
      <svg viewBox="0 0 20 20">
        <rect x="3" y="3" width="6" height="6" rx="1.2" /><rect x="11" y="3" width="6" height="6" rx="1.2" />
        <rect x="3" y="11" width="6" height="6" rx="1.2" /><rect x="11" y="11" width="6" height="6" rx="1.2" />
      </svg>
    </span>
  );
}

// A press in the workspace outside the canvas and the controls deselects.
function onWorkspacePress(event: PointerEvent): void {
  const target = event.target as Element | null;
  if (!target) return;
  if (target.closest('.cv-layout-canvas, button, input, select, textarea, a')) return;
  clearSelection();
}

export function App() {
  const layout = currentLayout.value;
  return (
    <div class="shell">
      <aside class="panel">
        <header class="brand">
          <BrandMark />
          <div class="brand-text">
            <div class="brand-name">QuiltBox</div>
            <div class="brand-tagline">COLLAGE STUDIO</div>
          </div>
          <div class="brand-tools"><UpdateButton /></div>
        </header>
        <UpdateNotice />
        <StatusLine />
        <fieldset class="sections" disabled={busy.value}>
          <ProjectSection />
          <Section name="layout" title="Layout settings">{() => <LayoutSettings />}</Section>
          <Section name="photos" title="Photos">{() => <PhotosSection />}</Section>
          <Section name="slot" title="Slot properties">{() => <SlotProperties />}</Section>
          <Section name="export" title="Export">{() => <ExportSection />}</Section>
        </fieldset>
      </aside>
      <main class="main" onPointerDown={onWorkspacePress}>
        <LayoutTabs />
        <div class="workspace" id="workspace" role="tabpanel" aria-labelledby={`tab-${layout.id}`}>
          <WorkspaceHeader />
          <CanvasView />
          <Footer />
        </div>
      </main>
    </div>
  );
}
