// Drawing the overlay canvas: the editing marks above the layout.

import type { Layout } from '../../layout';
import { type Guide } from '../state/activity';
import { handleCentres } from './hit';
import { LABEL_SIZE, emptySlotLabels } from './labels';

import { canvasSize, type Size } from './size';
import { drawPrintMarks } from './print-marks';
import { shownPrintMarks } from '../state/print-overlay';
import { faceMarks } from '../state/faces';
import { project } from '../state/document';
import { previewFailed } from '../state/previews';

export const LABEL_COLOUR = '#75776b';
export const MARK_COLOUR = '#ee6d35';
export const MISSING_COLOUR = '#b3261e';
export const DROP_FILL = '#ee6d3540';
/** Face outlines: whole faces, and faces the slot's edge cuts. */
export const FACE_COLOUR = '#2fb8a6';
export const FACE_CUT_COLOUR = '#e0402c';
/** Canvas pixels: lines scale with the 2400-pixel canvas, handles with the display. */
const GUIDE_WIDTH = 4;
const GUIDE_DASH = [16, 10];
const OUTLINE_WIDTH = 6;
const HANDLE_SIZE = 10;

/** What each overlay shows, so a change that moves none of its marks (a
 * photo panned inside its slot, say) leaves its pixels alone. */
const shownMarks = new WeakMap<HTMLCanvasElement, string>();

/**
 * Draws the labels of empty slots (cut where later slots cover them), the
 * snap guides, the drop target and the selected slot's outline and handles.
 * `displayed` is the layout canvas's on-screen size in CSS pixels; without it
 * the canvas's own box is measured.
 */
export function drawOverlay(
  overlay: HTMLCanvasElement,
  layoutCanvas: HTMLCanvasElement,
  layout: Layout,
  selectedSlotId: string | null,
  guides: readonly Guide[],
  dropTargetSlotId: string | null,
  displayed?: Size,
): void {
  const { width, height } = canvasSize(layout);
  const ctx = overlay.getContext('2d');
  if (!ctx) return;
  const shown = displayed ?? layoutCanvas.getBoundingClientRect();
  const f = shown.width > 0 ? width / shown.width : 1;
  const fy = shown.height > 0 ? height / shown.height : 1;
  const failed = previewFailed.value;
  const unshown = new Map(project.value.assets.filter((a) => failed.has(a.id)).map((a) => [a.id, { name: a.name, missing: failed.get(a.id) === 'missing' }]));
  const labels = emptySlotLabels(layout, width, height, f, unshown);
  const box = (id: string | null) => {
    const s = id === null ? undefined : layout.slots.find((slot) => slot.id === id);
    return s ? [s.x, s.y, s.w, s.h] : null;
  };
  const printMarks = shownPrintMarks(width, height);
  const faces = faceMarks(layout, selectedSlotId, project.value.assets, width, height);
  const marks = JSON.stringify([width, height, f, fy, labels, guides, box(dropTargetSlotId), box(selectedSlotId), printMarks, faces]);
  if (overlay.width === width && overlay.height === height && shownMarks.get(overlay) === marks) return;
  shownMarks.set(overlay, marks);
  if (overlay.width !== width || overlay.height !== height) {
    overlay.width = width;
    overlay.height = height;
  } else {
    // All of it: the web view can then drop the old pixels rather than keep
    // them for a partial change.
    ctx.clearRect(0, 0, width, height);
  }

  drawPrintMarks(ctx, printMarks, f);

  if (labels.length > 0) {
    ctx.font = `${LABEL_SIZE * f}px system-ui, sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const { text, missing: gone, area, cuts } of labels) {
      ctx.fillStyle = gone ? MISSING_COLOUR : LABEL_COLOUR;
      ctx.fillText(text, (area.x0 + area.x1) / 2, (area.y0 + area.y1) / 2, area.x1 - area.x0);
      for (const c of cuts) ctx.clearRect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    }
  }

  if (guides.length > 0) {
    ctx.save();
    ctx.strokeStyle = MARK_COLOUR;
    ctx.lineWidth = GUIDE_WIDTH;
    ctx.setLineDash(GUIDE_DASH);
    for (const g of guides) {
      ctx.beginPath();
      if (g.axis === 'x') {
        const x = g.position * width;
        ctx.moveTo(x, 0);
        ctx.lineTo(x, height);
      } else {
        const y = g.position * height;
        ctx.moveTo(0, y);
        ctx.lineTo(width, y);
      }
      ctx.stroke();
    }
    ctx.restore();
  }

  const target = dropTargetSlotId === null ? undefined : layout.slots.find((s) => s.id === dropTargetSlotId);
  if (target) {
    const x = target.x * width;
    const y = target.y * height;
    const w = target.w * width;
    const h = target.h * height;
    ctx.fillStyle = DROP_FILL;
    ctx.fillRect(x, y, w, h);
    ctx.strokeStyle = MARK_COLOUR;
    ctx.lineWidth = OUTLINE_WIDTH;
    ctx.strokeRect(x, y, w, h);
  }

  if (faces.length > 0) {
    ctx.save();
    const { clip } = faces[0];
    ctx.beginPath();
    ctx.rect(clip.x, clip.y, clip.w, clip.h);
    ctx.clip();
    ctx.lineWidth = GUIDE_WIDTH;
    ctx.setLineDash(GUIDE_DASH);
    for (const mark of faces) {
      ctx.strokeStyle = mark.cut ? FACE_CUT_COLOUR : FACE_COLOUR;
      ctx.beginPath();
      mark.corners.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
      ctx.closePath();
      ctx.stroke();
    }
    ctx.restore();
  }

  const selected = selectedSlotId === null ? undefined : layout.slots.find((s) => s.id === selectedSlotId);
  if (selected) {
    const x = selected.x * width;
    const y = selected.y * height;
    const w = selected.w * width;
    const h = selected.h * height;
    const inset = OUTLINE_WIDTH / 2;
    ctx.strokeStyle = MARK_COLOUR;
    ctx.lineWidth = OUTLINE_WIDTH;
    ctx.strokeRect(x + inset, y + inset, Math.max(0, w - OUTLINE_WIDTH), Math.max(0, h - OUTLINE_WIDTH));
    ctx.fillStyle = MARK_COLOUR;
    const hw = HANDLE_SIZE * f;
    const hh = HANDLE_SIZE * fy;
    for (const [, hx, hy] of handleCentres(selected)) {
      const cx = hx * width;
      const cy = hy * height;
      ctx.fillRect(cx - hw / 2, cy - hh / 2, hw, hh);
    }
  }
}
