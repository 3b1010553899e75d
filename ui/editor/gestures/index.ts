// Wires the gestures to the page's elements while the canvas view is mounted.

import { gestureHooks } from '../state/activity';
import { Gestures, type GestureHost, type PointerInput } from './machine';
import { ZoomGestures } from './zooming';

/** The web view's trackpad gesture events carry the scale since the gesture began. */
type ScaleEvent = Event & { scale?: number };

function pointerInput(e: PointerEvent): PointerInput {
  return {
    pointerId: e.pointerId,
    button: e.button,
    clientX: e.clientX,
    clientY: e.clientY,
    altKey: e.altKey,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
  };
}

/** The host over the real elements: the area's scroll, the canvas's box and pixels. */
export function pageHost(area: HTMLElement, canvas: HTMLCanvasElement): GestureHost {
  const element = (target: 'canvas' | 'area') => (target === 'canvas' ? canvas : area);
  return {
    canvasBox: () => canvas.getBoundingClientRect(),
    canvasPixels: () => ({ width: canvas.width, height: canvas.height }),
    requestFrame: (run) => requestAnimationFrame(run),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    capture: (target, id) => {
      // A pointer that is already gone cannot be captured; the gesture then
      // ends with its release or cancel as usual.
      try {
        element(target).setPointerCapture(id);
      } catch {
        /* nothing to capture */
      }
    },
    release: (target, id) => {
      const el = element(target);
      if (el.hasPointerCapture(id)) el.releasePointerCapture(id);
    },
    scrollOffsets: () => ({ left: area.scrollLeft, top: area.scrollTop }),
    scrollTo: (left, top) => {
      area.scrollLeft = left;
      area.scrollTop = top;
    },
    dragging: (active) => document.documentElement.classList.toggle('qb-dragging', active),
  };
}

/**
 * Listens on the canvas area, which sees the layout canvas's events as they
 * bubble (also those captured by the canvas), so each event is decided once
 * on one state. Returns the function that stops listening and ends whatever
 * gesture runs.
 */
export function attachGestures(area: HTMLElement, canvas: HTMLCanvasElement): () => void {
  const gestures = new Gestures(pageHost(area, canvas));
  const zooming = new ZoomGestures(() => area.clientHeight);

  const onDown = (e: PointerEvent) => {
    const onCanvas = e.target instanceof Node && canvas.contains(e.target);
    if (gestures.press(pointerInput(e), onCanvas)) e.preventDefault();
  };
  const onMove = (e: PointerEvent) => gestures.move(pointerInput(e));
  const onUp = (e: PointerEvent) => gestures.up(pointerInput(e));
  const onCancel = (e: PointerEvent) => gestures.pointerCancel(e);
  const onWheel = (e: WheelEvent) => {
    if (zooming.wheel(e)) e.preventDefault();
  };
  const onPinchStart = (e: ScaleEvent) => {
    e.preventDefault();
    zooming.pinchStart();
  };
  const onPinchChange = (e: ScaleEvent) => {
    e.preventDefault();
    zooming.pinchChange(e.scale ?? NaN);
  };
  const onPinchEnd = (e: ScaleEvent) => {
    e.preventDefault();
    zooming.pinchEnd();
  };

  const listeners: [string, EventListener, AddEventListenerOptions?][] = [
    ['pointerdown', onDown as EventListener],
    ['pointermove', onMove as EventListener],
    ['pointerup', onUp as EventListener],
    ['pointercancel', onCancel as EventListener],
    ['wheel', onWheel as EventListener, { passive: false }],
    ['gesturestart', onPinchStart],
    ['gesturechange', onPinchChange],
    ['gestureend', onPinchEnd],
  ];
  for (const [type, fn, options] of listeners) area.addEventListener(type, fn, options);

  const hooks = {
    dragActive: () => gestures.dragActive,
    cancelDrag: () => gestures.cancelDrag(),
    endPinch: () => zooming.forgetPinch(),
  };
  const previous = { ...gestureHooks };
  Object.assign(gestureHooks, hooks);

  return () => {
    for (const [type, fn, options] of listeners) area.removeEventListener(type, fn, options);
    gestures.dispose();
    zooming.pinchEnd();
    if (gestureHooks.dragActive === hooks.dragActive) Object.assign(gestureHooks, previous);
  };
}
