// Ctrl-wheel and trackpad pinch: they zoom the selected slot's photo, or the
// workspace when no slot is selected. A run of wheel events is one undo step
// through the wheel group; a pinch on a photo is one step through its own.

import { busy, gestureHooks, viewZoom } from '../state/activity';
import { beginEditGroup, continueWheelGroup, endEditGroup, flushWheelGroup } from '../state/history';
import { editSelected, selectedSlot } from '../state/selection';
import { setViewZoom } from './zoom';

export const MIN_PHOTO_ZOOM = 1;
export const MAX_PHOTO_ZOOM = 5;

const LINE_PIXELS = 16;
const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

export interface WheelInput {
  ctrlKey: boolean;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
}

interface PinchGesture {
  initialZoom: number;
  slotId: string | null;
}

const clampPhotoZoom = (z: number) => Math.min(MAX_PHOTO_ZOOM, Math.max(MIN_PHOTO_ZOOM, z));

/** The zoom factor of one wheel event; scrolling up (negative delta) zooms in. */
export function wheelFactor(deltaY: number, deltaMode: number, pageHeight: number): number {
  const delta = deltaMode === DOM_DELTA_LINE ? deltaY * LINE_PIXELS : deltaMode === DOM_DELTA_PAGE ? deltaY * pageHeight : deltaY;
  return Math.exp(-delta * 0.0015);
}

export class ZoomGestures {
  private pinch: PinchGesture | null = null;
  private pinchActive = false;
  private pinchChanged = false;

  /** `pageHeight` gives the canvas area's visible height, for deltas in pages. */
  constructor(private readonly pageHeight: () => number) {}

  /** Answers whether the event was taken, so the web view's own scroll or zoom is suppressed. */
  wheel(w: WheelInput): boolean {
    if (!w.ctrlKey) return false;
    // A canvas drag holds the history group: a zoom's own group would close
    // it early and split the drag into many steps.
    if (busy.value || gestureHooks.dragActive() || (this.pinchActive && this.pinchChanged)) return true;
    const factor = wheelFactor(w.deltaY, w.deltaMode, this.pageHeight());
    const slot = selectedSlot.value;
    if (!slot) {
      setViewZoom(viewZoom.value * factor);
      return true;
    }
    if (slot.assetId == null) return true;
    // A pinch holds its own group and its end closes it; the wheel's timer stays out of it.
    if (!this.pinchActive) continueWheelGroup(true);
    editSelected((draft) => {
      draft.zoom = clampPhotoZoom(draft.zoom * factor);
    });
    return true;
  }

  pinchStart(): void {
    flushWheelGroup();
    this.pinchActive = true;
    this.pinchChanged = false;
    this.pinch = null;
    if (busy.value || gestureHooks.dragActive()) return;
    const slot = selectedSlot.value;
    if (!slot) {
      this.pinch = { initialZoom: viewZoom.value, slotId: null };
    } else if (slot.assetId != null) {
      beginEditGroup();
      this.pinch = { initialZoom: slot.zoom, slotId: slot.id };
    }
  }

  /** `scale` is the gesture's scale since its start. */
  pinchChange(scale: number): void {
    const pinch = this.pinch;
    if (!pinch || !Number.isFinite(scale) || scale <= 0) return;
    if (!this.pinchChanged && scale === 1) return;
    this.pinchChanged = true;
    const slot = selectedSlot.value;
    if (pinch.slotId === null) {
      if (!slot) setViewZoom(pinch.initialZoom * scale);
      return;
    }
    if (!slot || slot.id !== pinch.slotId || slot.assetId == null) return;
    const zoom = clampPhotoZoom(pinch.initialZoom * scale);
    if (zoom === slot.zoom) return;
    editSelected((draft) => {
      draft.zoom = zoom;
    });
  }

  pinchEnd(): void {
    if (this.pinch?.slotId != null) endEditGroup();
    this.pinch = null;
    this.pinchActive = false;
    this.pinchChanged = false;
  }

  /** Undo and redo close a pinch's group and forget the pinch; the fingers
   * may stay down, so the flags last until the gesture ends. */
  forgetPinch(): void {
    if (this.pinch?.slotId != null) endEditGroup();
    this.pinch = null;
  }
}
