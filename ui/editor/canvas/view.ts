// Keeps the mounted canvases in step with the editor state: the display size
// follows the area and the zoom, the overlay is redrawn at once, and the
// layout canvas at most once per display frame.

import { computed, effect, signal } from '@preact/signals';
import { dropTargetSlotId, gestureHooks, guides, viewZoom } from '../state/activity';
import { project, projectPath } from '../state/document';
import { detailPreviews, previews, wantDetail } from '../state/previews';
import { currentLayout, selectedSlotId } from '../state/selection';
import { detailPlace, drawDetail, wantsDetail } from './detail';
import { drawLayout } from './draw';
import { drawOverlay } from './overlay';
import { fittedSize, type Size } from './size';

export interface CanvasParts {
  area: HTMLElement;
  stage: HTMLElement;
  canvas: HTMLCanvasElement;
  overlay: HTMLCanvasElement;
  detail: HTMLCanvasElement;
}

/** Starts drawing into `parts`; answers the function that stops it. */
export function mountCanvas({ area, stage, canvas, overlay, detail }: CanvasParts): () => void {
  const areaSize = signal<Size>({ width: area.clientWidth, height: area.clientHeight });
  const observer = new ResizeObserver(() => {
    const next = { width: area.clientWidth, height: area.clientHeight };
    const last = areaSize.peek();
    if (next.width !== last.width || next.height !== last.height) areaSize.value = next;
  });
  observer.observe(area);

  let shown: Size = { width: 0, height: 0 };
  const display = computed(() => {
    const { widthCm, heightCm } = currentLayout.value;
    const { width, height } = areaSize.value;
    const next = fittedSize(width, height, { widthCm, heightCm }, viewZoom.value);
    // The same size is the same value, so a drag frame does not touch the styles.
    if (next.width !== shown.width || next.height !== shown.height) shown = next;
    return shown;
  });

  let frame = 0;
  let soon = false;
  const drawNow = () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    soon = false;
    const result = drawLayout(canvas, currentLayout.value, project.value.assets, previews.value);
    canvas.dataset.photosDrawn = String(result.photos);
  };

  const stops = [
    effect(() => {
      const { width, height } = display.value;
      stage.style.width = `${width}px`;
      stage.style.height = `${height}px`;
    }),
    effect(() => {
      // The selected photo at close zoom, from its rendition once it is here.
      const layout = currentLayout.value;
      const id = selectedSlotId.value;
      const slot = id === null ? undefined : layout.slots.find((s) => s.id === id);
      const asset = slot?.assetId == null ? undefined : project.value.assets.find((a) => a.id === slot.assetId);
      const preview = asset && previews.value.get(asset.id);
      const place = slot && asset && preview ? detailPlace(layout, slot, display.value, window.devicePixelRatio || 1) : null;
      if (!place || !wantsDetail(place, slot!, asset!, preview!)) return drawDetail(detail, null);
      const rendition = detailPreviews.value.get(asset!.id);
      const path = projectPath.value;
      if (!rendition && path !== null) void wantDetail(path, asset!);
      drawDetail(detail, rendition ? place : null, slot, asset, rendition);
    }),
    effect(() => {
      drawOverlay(overlay, canvas, currentLayout.value, selectedSlotId.value, guides.value, dropTargetSlotId.value, display.value);
    }),
    effect(() => {
      void currentLayout.value;
      void project.value;
      void previews.value;
      void selectedSlotId.value;
      // A drag applies its moves inside a display frame: drawing at the end
      // of that task shows the move in the same frame as its overlay.
      if (gestureHooks.dragActive()) {
        if (!soon) {
          soon = true;
          queueMicrotask(() => {
            if (soon) drawNow();
          });
        }
      } else if (frame === 0 && !soon) frame = requestAnimationFrame(drawNow);
    }),
  ];

  return () => {
    for (const stop of stops) stop();
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    soon = false;
    observer.disconnect();
  };
}
