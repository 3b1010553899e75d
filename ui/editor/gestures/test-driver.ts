// A pointer driver for the gesture tests: presses, moves and releases at
// layout positions on a canvas of fixed on-screen size, with frames that run
// when the test says so. The states and the editor state are the real ones.

import { createLayout, type Asset, type Layout, type Slot } from '../../layout';
import { busy, gestureHooks, guides, resizeMode, spaceHeld, status, viewZoom } from '../state/activity';
import { project, replaceProject } from '../state/document';
import { history, resetHistory } from '../state/history';
import {
  aspectChoice,
  currentLayoutId,
  openSection,
  selectedSlotId,
  swapSourceSlotId,
} from '../state/selection';
import { Gestures, type GestureHost, type PointerInput } from './machine';
import { ZoomGestures } from './zooming';

/** The canvas on screen: a square layout shown 800 CSS pixels a side, drawn at 2400. */
export const BOX = { left: 100, top: 60, width: 800, height: 800 };
export const PIXELS = { width: 2400, height: 2400 };

export interface Modifiers {
  alt?: boolean;
  ctrl?: boolean;
  meta?: boolean;
  button?: number;
  pointerId?: number;
  /** Whether the press lands on the layout canvas (true) or beside it in the area. */
  onCanvas?: boolean;
}

/** Client coordinates of a point given in layout fractions. */
export function at(u: number, v: number): [number, number] {
  return [BOX.left + u * BOX.width, BOX.top + v * BOX.height];
}

export function slot(id: string, x: number, y: number, w: number, h: number, extra: Partial<Slot> = {}): Slot {
  return { id, assetId: null, x, y, w, h, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false, ...extra };
}

/** Makes a one-layout project of `slots` the document, with a fresh history and no selection. */
export function loadLayout(slots: Slot[], assets: Asset[] = []): Layout {
  const layout: Layout = { ...createLayout(), widthCm: 18, heightCm: 18, slots };
  replaceProject({ version: 1, assets, layouts: [layout] });
  currentLayoutId.value = layout.id;
  selectedSlotId.value = null;
  openSection.value = 'layout';
  swapSourceSlotId.value = null;
  resizeMode.value = 'neighbors';
  aspectChoice.value = 'free';
  busy.value = false;
  spaceHeld.value = false;
  viewZoom.value = 1;
  guides.value = [];
  status.value = '';
  resetHistory();
  return layout;
}

/** The recorded changes settle a microtask after each user action. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await Promise.resolve();
}

export const undoSteps = () => history.value.past.length;

export const geometry = (s: Slot) => [s.x, s.y, s.w, s.h].map((v) => Math.round(v * 1e9) / 1e9);

export function createDriver() {
  const frames = new Map<number, () => void>();
  let nextFrame = 1;
  const scroll = { left: 200, top: 150 };
  const captures = new Set<string>();
  const dragging: boolean[] = [];
  const host: GestureHost = {
    canvasBox: () => BOX,
    canvasPixels: () => PIXELS,
    requestFrame: (run) => {
      frames.set(nextFrame, run);
      return nextFrame++;
    },
    cancelFrame: (handle) => frames.delete(handle),
    capture: (target, id) => captures.add(`${target}:${id}`),
    release: (target, id) => captures.delete(`${target}:${id}`),
    scrollOffsets: () => ({ ...scroll }),
    scrollTo: (left, top) => Object.assign(scroll, { left, top }),
    dragging: (active) => dragging.push(active),
  };
  const gestures = new Gestures(host);
  const zooming = new ZoomGestures(() => 500);
  Object.assign(gestureHooks, {
    dragActive: () => gestures.dragActive,
    cancelDrag: () => gestures.cancelDrag(),
    endPinch: () => zooming.forgetPinch(),
  });

  let down = { x: 0, y: 0, button: 0, pointerId: 1 };
  const input = (x: number, y: number, m: Modifiers): PointerInput => ({
    pointerId: m.pointerId ?? down.pointerId,
    button: m.button ?? down.button,
    clientX: x,
    clientY: y,
    altKey: !!m.alt,
    ctrlKey: !!m.ctrl,
    metaKey: !!m.meta,
  });

  const driver = {
    gestures,
    zooming,
    scroll,
    captures,
    /** What the host was told of editing drags starting and ending, in order. */
    dragging,
    /** How many display frames are waiting. */
    get pendingFrames() {
      return frames.size;
    },
    /** Runs the frames requested so far, as the display would at its next tick. */
    frame(): void {
      const due = [...frames.values()];
      frames.clear();
      for (const run of due) run();
    },
    /** Answers whether the press was taken (its default suppressed). */
    press([x, y]: [number, number], m: Modifiers = {}): boolean {
      down = { x, y, button: m.button ?? 0, pointerId: m.pointerId ?? 1 };
      return gestures.press(input(x, y, m), m.onCanvas ?? true);
    },
    move([x, y]: [number, number], m: Modifiers = {}): void {
      gestures.move(input(x, y, m));
    },
    release([x, y]: [number, number], m: Modifiers = {}): void {
      gestures.up(input(x, y, m));
    },
    cancel(m: Modifiers = {}): void {
      gestures.pointerCancel({ pointerId: m.pointerId ?? down.pointerId });
    },
    /** Moves from the press by (dx, dy) CSS pixels and lets a frame apply it. */
    moveBy(dx: number, dy: number, m: Modifiers = {}): void {
      driver.move([down.x + dx, down.y + dy], m);
      driver.frame();
    },
    /** Press at `from`, move by (dx, dy) in a few steps with frames, release there. */
    drag(from: [number, number], dx: number, dy: number, m: Modifiers = {}): void {
      driver.press(from, m);
      for (const f of [0.25, 0.5, 0.75, 1]) driver.moveBy(dx * f, dy * f, m);
      driver.release([from[0] + dx, from[1] + dy], m);
    },
    /** Press and release at the same point. */
    click(point: [number, number], m: Modifiers = {}): void {
      driver.press(point, m);
      driver.release(point, m);
    },
  };
  return driver;
}

export type Driver = ReturnType<typeof createDriver>;

export const current = () => project.value.layouts[0];
