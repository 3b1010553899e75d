import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadSolver } from '../../layout/solver';
import { busy, spaceHeld, viewZoom } from '../state/activity';
import { wheelGroupPending } from '../state/history';
import { selectedSlotId } from '../state/selection';
import { undoOrRedo } from '../state/files';
import { setViewZoom } from './zoom';
import { at, createDriver, current, loadLayout, settle, slot, undoSteps, type Driver } from './test-driver';

beforeAll(() => loadSolver());

let d: Driver;
beforeEach(() => {
  d = createDriver();
});

const photo = () => [slot('a', 0, 0, 0.5, 1, { assetId: 'p' }), slot('b', 0.5, 0, 0.5, 1)];
const pixels = (deltaY: number) => ({ ctrlKey: true, deltaY, deltaMode: 0 });

describe('panning the workspace', () => {
  test.each([
    ['a middle-button drag on the canvas', { button: 1 }, true],
    ['a middle-button drag beside the canvas', { button: 1, onCanvas: false }, true],
    ['a Space-drag', { space: true }, true],
    ['a main-button drag without Space', {}, false],
  ] as const)('with no slot selected, %s scrolls the area so the content follows the pointer', (_, how, pans) => {
    loadLayout(photo());
    spaceHeld.value = 'space' in how;
    const mods = { button: 'button' in how ? how.button : 0, onCanvas: 'onCanvas' in how ? how.onCanvas : true };
    const before = JSON.stringify(current());
    expect(d.press(at(0.25, 0.5), mods)).toBe(pans);
    d.move([at(0.25, 0.5)[0] + 30, at(0.25, 0.5)[1] - 20], mods);
    expect(d.scroll).toEqual(pans ? { left: 170, top: 170 } : { left: 200, top: 150 });
    d.release(at(0.25, 0.5), mods);
    expect(d.captures.size).toBe(0);
    expect(d.gestures.stateName).toBe('idle');
    expect(JSON.stringify(current())).toBe(before);
  });

  test.each([
    ['a middle-button drag', { button: 1 }],
    ['a Space-drag', { space: true }],
  ] as const)('with a slot selected, %s does not scroll', (_, how) => {
    loadLayout(photo());
    selectedSlotId.value = 'b';
    spaceHeld.value = 'space' in how;
    const mods = { button: 'button' in how ? how.button : 0 };
    d.press(at(0.25, 0.5), mods);
    d.move(at(0.1, 0.1), mods);
    expect(d.scroll).toEqual({ left: 200, top: 150 });
  });

  test('a press while Space is held with no slot selected does not select the slot under it', () => {
    loadLayout(photo());
    spaceHeld.value = true;
    d.click(at(0.25, 0.5));
    expect(selectedSlotId.value).toBeNull();
  });

  test('a system cancel ends the pan; moves of other pointers are ignored during it', () => {
    loadLayout(photo());
    d.press(at(0.25, 0.5), { button: 1 });
    expect(d.captures.has('area:1')).toBe(true);
    d.move(at(0.9, 0.9), { pointerId: 2 });
    expect(d.scroll).toEqual({ left: 200, top: 150 });
    d.cancel();
    expect(d.gestures.stateName).toBe('idle');
    expect(d.captures.size).toBe(0);
  });
});

describe('Ctrl-wheel zoom', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test('a delta of 100 pixels multiplies the photo\u2019s zoom by about 0.861, and scrolling up zooms in', () => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p', zoom: 2 })]);
    selectedSlotId.value = 'a';
    expect(d.zooming.wheel(pixels(100))).toBe(true);
    expect(current().slots[0].zoom).toBeCloseTo(2 * 0.8607, 4);
    d.zooming.wheel(pixels(-100));
    expect(current().slots[0].zoom).toBeCloseTo(2, 9);
  });

  test.each([
    ['lines count 16 pixels', 1, 100 / 16],
    ['pages count the area\u2019s visible height', 2, 100 / 500],
  ])('%s', (_, deltaMode, deltaY) => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p', zoom: 2 })]);
    selectedSlotId.value = 'a';
    d.zooming.wheel({ ctrlKey: true, deltaY, deltaMode });
    expect(current().slots[0].zoom).toBeCloseTo(2 * Math.exp(-0.15), 9);
  });

  test.each([
    ['never below 1', 1.2, 1000, 1],
    ['never above 5', 4.5, -1000, 5],
  ])('the photo\u2019s zoom is %s', (_, from, delta, expected) => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p', zoom: from })]);
    selectedSlotId.value = 'a';
    d.zooming.wheel(pixels(delta));
    expect(current().slots[0].zoom).toBe(expected);
  });

  test('a run of wheel events is one undo step, closed 250 ms after the last', async () => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p' })]);
    selectedSlotId.value = 'a';
    for (let i = 0; i < 5; i++) {
      d.zooming.wheel(pixels(-40));
      await settle();
      vi.advanceTimersByTime(200);
    }
    expect(wheelGroupPending()).toBe(true);
    expect(undoSteps()).toBe(0);
    vi.advanceTimersByTime(250);
    expect(wheelGroupPending()).toBe(false);
    expect(undoSteps()).toBe(1);
    undoOrRedo('undo');
    expect(current().slots[0].zoom).toBe(1);
  });

  test('a drag starting during a wheel run closes the run as its own step first', async () => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p' })]);
    selectedSlotId.value = 'a';
    d.zooming.wheel(pixels(-40));
    d.drag(at(0.5, 0.5), 40, 0, { meta: true });
    await settle();
    expect(undoSteps()).toBe(2);
  });

  test('with no slot selected the workspace zooms', () => {
    loadLayout(photo());
    d.zooming.wheel(pixels(-100));
    expect(viewZoom.value).toBeCloseTo(Math.exp(0.15), 9);
    expect(undoSteps()).toBe(0);
  });

  test.each([
    ['without Control it scrolls as usual', false, false, 'a', false],
    ['while busy it is swallowed', true, true, 'a', true],
    ['on an empty slot it is swallowed', true, false, 'b', true],
  ] as const)('%s', (_, ctrlKey, running, id, taken) => {
    loadLayout(photo());
    selectedSlotId.value = id;
    busy.value = running;
    expect(d.zooming.wheel({ ctrlKey, deltaY: -100, deltaMode: 0 })).toBe(taken);
    expect(current().slots.map((s) => s.zoom)).toEqual([1, 1]);
    expect(viewZoom.value).toBe(1);
  });
});

describe('pinch zoom', () => {
  test('a pinch on a photo scales the zoom from its start and is one undo step', async () => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p', zoom: 2 })]);
    selectedSlotId.value = 'a';
    d.zooming.pinchStart();
    for (const s of [1, 1.2, 1.5, 4]) {
      d.zooming.pinchChange(s);
      await settle();
    }
    expect(current().slots[0].zoom).toBe(5);
    d.zooming.pinchChange(0.75);
    expect(current().slots[0].zoom).toBe(1.5);
    d.zooming.pinchEnd();
    await settle();
    expect(undoSteps()).toBe(1);
  });

  test.each([
    ['a scale of exactly 1 before any change', 1],
    ['a scale that is not a number', NaN],
    ['a scale of 0', 0],
    ['a negative scale', -2],
  ])('%s is ignored', (_, s) => {
    loadLayout(photo());
    d.zooming.pinchStart();
    viewZoom.value = 1.5;
    d.zooming.pinchChange(s);
    expect(viewZoom.value).toBe(1.5);
  });

  test('with no slot selected it zooms the workspace from where it was at the start', () => {
    loadLayout(photo());
    viewZoom.value = 2;
    d.zooming.pinchStart();
    d.zooming.pinchChange(1.5);
    expect(viewZoom.value).toBe(3);
    d.zooming.pinchChange(3);
    expect(viewZoom.value).toBe(4);
    d.zooming.pinchEnd();
  });

  test('once a pinch has changed, Ctrl-wheel events it sends are swallowed', () => {
    loadLayout(photo());
    d.zooming.pinchStart();
    d.zooming.pinchChange(1.25);
    expect(d.zooming.wheel(pixels(-100))).toBe(true);
    expect(viewZoom.value).toBe(1.25);
    d.zooming.pinchEnd();
    d.zooming.wheel(pixels(-100));
    expect(viewZoom.value).toBeCloseTo(1.25 * Math.exp(0.15), 9);
  });

  test('undo during a pinch closes its step, and later changes of that pinch do nothing', async () => {
    loadLayout([slot('a', 0, 0, 1, 1, { assetId: 'p' })]);
    selectedSlotId.value = 'a';
    d.zooming.pinchStart();
    d.zooming.pinchChange(2);
    await settle();
    undoOrRedo('undo');
    expect(current().slots[0].zoom).toBe(1);
    d.zooming.pinchChange(3);
    d.zooming.pinchEnd();
    await settle();
    expect(current().slots[0].zoom).toBe(1);
    expect(undoSteps()).toBe(0);
  });
});

describe('setViewZoom', () => {
  test.each([
    [5, 4],
    [0.2, 0.25],
    [1.5, 1.5],
    [NaN, 1],
  ])('setViewZoom(%s) sets %s', (z, expected) => {
    viewZoom.value = 1;
    setViewZoom(z);
    expect(viewZoom.value).toBe(expected);
  });

  test('zooming in at 4 changes nothing', () => {
    viewZoom.value = 4;
    setViewZoom(viewZoom.value * 1.25);
    expect(viewZoom.value).toBe(4);
  });
});

describe('zooming while a canvas drag runs', () => {
  test('a Ctrl-wheel or a pinch during a drag changes nothing, and the drag stays one undo step', async () => {
    vi.useFakeTimers();
    try {
      loadLayout([slot('a', 0, 0, 0.5, 1, { assetId: 'p' }), slot('b', 0.5, 0, 0.5, 1)]);
      selectedSlotId.value = 'a';
      d.press(at(0.5, 0.5));
      d.moveBy(40, 0);
      await settle();
      expect(d.zooming.wheel(pixels(-100))).toBe(true);
      d.zooming.pinchStart();
      d.zooming.pinchChange(2);
      d.zooming.pinchEnd();
      vi.advanceTimersByTime(300);
      for (const dx of [60, 80]) {
        d.moveBy(dx, 0);
        await settle();
      }
      d.release([at(0.5, 0.5)[0] + 80, 0]);
      await settle();
      expect(current().slots[0].zoom).toBe(1);
      expect(current().slots[0].w).toBeCloseTo(0.6, 9);
      expect(undoSteps()).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
