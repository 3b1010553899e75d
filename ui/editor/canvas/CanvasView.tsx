// The canvas area of the workspace: the layout canvas with its overlays, the
// empty-state box, and the keys and presses the area answers itself.

import { computed } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { attachGestures } from '../gestures';
import { workspaceElements } from './elements';
import { currentLayout } from '../state/selection';
import { canvasAreaKey } from './keys';
import { LockedOutline } from './LockedOutline';
import { mountCanvas } from './view';
import './canvas.css';

export const CANVAS_DESCRIPTION =
  'Collage preview. Select a slot, drag to pan its photo, pinch to zoom, or Command-drag to rotate. ' +
  'Scroll to move the workspace. With no slot selected, pinch to zoom and Space-drag to pan the workspace. ' +
  'In Layer mode, Option-drag to move a slot. Hold Command while moving or resizing to disable snapping. ' +
  'Use arrow keys to select slots.';

const CONTROLS = 'button, input, select, textarea, a';

const noSlots = computed(() => currentLayout.value.slots.length === 0);

export function CanvasView() {
  const area = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const detail = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const parts = { area: area.current!, stage: stage.current!, canvas: canvas.current!, overlay: overlay.current!, detail: detail.current! };
    workspaceElements.area = parts.area;
    workspaceElements.canvas = parts.canvas;
    const stopDrawing = mountCanvas(parts);
    const detach = attachGestures(parts.area, parts.canvas);
    return () => {
      detach();
      stopDrawing();
      workspaceElements.area = null;
      workspaceElements.canvas = null;
    };
  }, []);

  const onPointerDown = (event: PointerEvent) => {
    // The frame deselects on presses in the workspace; here the area takes
    // the keys, also when a gesture suppresses the press's default.
    const el = area.current!;
    if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
    // Focus taken by a press shows no ring; the keyboard's next key does.
    el.classList.add('cv-pointer-focus');
    if (document.activeElement !== el) el.focus({ preventScroll: true });
  };

  const empty = noSlots.value;
  return (
    <div
      ref={area}
      class="canvas-area cv-area"
      tabIndex={0}
      role="application"
      onBlur={(e) => e.currentTarget.classList.remove('cv-pointer-focus')}
      aria-describedby="cv-description"
      onKeyDown={(e) => {
        e.currentTarget.classList.remove('cv-pointer-focus');
        canvasAreaKey(e);
      }}
      onPointerDown={onPointerDown}
    >
      <p id="cv-description" class="cv-hidden">{CANVAS_DESCRIPTION}</p>
      <div class="cv-scroll">
        <div ref={stage} class="cv-stage">
          <canvas ref={canvas} class={empty ? 'cv-layout-canvas cv-faded' : 'cv-layout-canvas'} role="img" aria-label="Collage" />
          <canvas ref={detail} class="cv-detail" aria-hidden="true" />
          <canvas ref={overlay} class="cv-overlay" aria-hidden="true" />
          <LockedOutline />
          {empty && (
            <div class="cv-empty">
              <svg class="cv-empty-icon" viewBox="0 0 24 24" aria-hidden="true">
                <rect x="3" y="3" width="8" height="8" rx="1.5" />
                <rect x="13" y="3" width="8" height="5" rx="1.5" />
                <rect x="13" y="10" width="8" height="11" rx="1.5" />
                <rect x="3" y="13" width="8" height="8" rx="1.5" />
              </svg>
              <h2 class="cv-empty-title">A little space for big ideas.</h2>
              <p class="cv-empty-text">Import photos and generate a layout to get started.</p>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
