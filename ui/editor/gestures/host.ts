// What the canvas gestures read of a pointer event and of the page around
// them, so that the same states run on the page and under a test driver.

import type { ScreenRect } from '../canvas/hit';

/** The parts of a pointer event the gestures read. */
export interface PointerInput {
  pointerId: number;
  button: number;
  clientX: number;
  clientY: number;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

export type CaptureTarget = 'canvas' | 'area';

/** The page around the gestures: the elements' geometry, frames, capture and scrolling. */
export interface GestureHost {
  /** The layout canvas's on-screen rectangle. */
  canvasBox(): ScreenRect;
  /** The layout canvas's pixel size. */
  canvasPixels(): { width: number; height: number };
  requestFrame(run: () => void): number;
  cancelFrame(handle: number): void;
  capture(target: CaptureTarget, pointerId: number): void;
  release(target: CaptureTarget, pointerId: number): void;
  scrollOffsets(): { left: number; top: number };
  scrollTo(left: number, top: number): void;
  /** Told when a drag that edits the layout starts and ends. */
  dragging?(active: boolean): void;
}
