import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadSolver } from '../../layout/solver';
import { RESIZE_LIMITED, type Asset } from '../../layout';
import { busy, guides, resizeMode, status } from '../state/activity';
import { canRedo, canUndo, history } from '../state/history';
import { aspectChoice, clearSelection, selectedSlotId } from '../state/selection';
import { undoOrRedo } from '../state/files';
import { at, createDriver, current, geometry, loadLayout, settle, slot, undoSteps, type Driver } from './test-driver';

beforeAll(() => loadSolver());

let d: Driver;
beforeEach(() => {
  d = createDriver();
});

const halves = (lockRight = false) => [slot('a', 0, 0, 0.5, 1), slot('b', 0.5, 0, 0.5, 1, { locked: lockRight })];
/** Two slots apart, with room around them. */
const apart = () => [slot('a', 0.1, 0.1, 0.3, 0.3), slot('b', 0.5, 0.45, 0.3, 0.3)];
/** A tiling whose top row meets the bottom row's inner edge at 0.3 and 0.5. */
const staggered = () => [
  slot('a', 0, 0, 0.5, 0.5),
  slot('d', 0.5, 0, 0.5, 0.5),
  slot('b', 0, 0.5, 0.3, 0.5),
  slot('c', 0.3, 0.5, 0.7, 0.5),
];

async function selected(slots: ReturnType<typeof slot>[], id: string, assets: Asset[] = []) {
  loadLayout(slots, assets);
  selectedSlotId.value = id;
  await settle();
}

const byId = (id: string) => current().slots.find((s) => s.id === id)!;

describe('pressing selects, clicking again deselects', () => {
  test('a click on an unselected slot selects it, a second click deselects it, and the document is untouched', async () => {
    loadLayout(halves());
    const before = JSON.stringify(current());
    d.click(at(0.25, 0.5));
    expect(selectedSlotId.value).toBe('a');
    d.press(at(0.25, 0.5));
    d.move(at(0.25, 0.5).map((v) => v + 2) as [number, number]);
    d.release(at(0.25, 0.5).map((v) => v + 2) as [number, number]);
    await settle();
    expect(selectedSlotId.value).toBeNull();
    expect(JSON.stringify(current())).toBe(before);
    expect(undoSteps()).toBe(0);
  });

  test('a first press on another slot only selects it, even when dragged', async () => {
    await selected(halves(), 'a');
    d.drag(at(0.75, 0.5), -100, 0);
    await settle();
    expect(selectedSlotId.value).toBe('b');
    expect(geometry(byId('a'))).toEqual([0, 0, 0.5, 1]);
    expect(undoSteps()).toBe(0);
  });

  test('a press on no slot clears the selection', async () => {
    await selected([slot('a', 0, 0, 0.5, 0.5)], 'a');
    d.click(at(0.8, 0.8));
    expect(selectedSlotId.value).toBeNull();
  });

  test('a click on a handle deselects and changes nothing', async () => {
    await selected(halves(), 'a');
    const before = JSON.stringify(current());
    expect(d.press(at(0.5, 0.5))).toBe(true);
    expect(d.captures.has('canvas:1')).toBe(true);
    d.release(at(0.5, 0.5));
    await settle();
    expect(selectedSlotId.value).toBeNull();
    expect(JSON.stringify(current())).toBe(before);
    expect(undoSteps()).toBe(0);
    expect(d.captures.size).toBe(0);
  });

  test('a handle of the selected slot wins over the other slot under the pointer', async () => {
    await selected(halves(), 'a');
    // 5 CSS pixels right of the shared edge lies over b, still within a's handle.
    const [x, y] = at(0.5, 0.5);
    d.drag([x + 5, y], -80, 0);
    await settle();
    expect(selectedSlotId.value).toBe('a');
    expect(geometry(byId('a'))).toEqual([0, 0, 0.4, 1]);
  });

  test('presses are ignored while a long action runs', async () => {
    loadLayout(halves());
    busy.value = true;
    expect(d.press(at(0.25, 0.5))).toBe(false);
    expect(selectedSlotId.value).toBeNull();
  });
});

describe('resizing by a handle', () => {
  test('one drag is one undo step; undo and redo restore either side of it', async () => {
    await selected(halves(), 'a');
    d.drag(at(0.5, 0.5), 160, 0);
    await settle();
    expect(geometry(byId('a'))).toEqual([0, 0, 0.7, 1]);
    expect(geometry(byId('b'))).toEqual([0.7, 0, 0.3, 1]);
    expect(undoSteps()).toBe(1);
    expect(canUndo.value).toBe(true);
    undoOrRedo('undo');
    expect(geometry(current().slots[0])).toEqual([0, 0, 0.5, 1]);
    expect(canRedo.value).toBe(true);
    undoOrRedo('redo');
    expect(geometry(current().slots[1])).toEqual([0.7, 0, 0.3, 1]);
  });

  test.each([
    ['Shove', 'neighbors'],
    ['Layer', 'free'],
  ] as const)('%s: a right handle dragged past the left edge asks for a negative size, which becomes 0.01', async (_, mode) => {
    await selected(apart(), 'a');
    resizeMode.value = mode;
    // The right edge at 0.4 goes to 0.05, left of the slot's left edge at 0.1.
    d.drag(at(0.4, 0.25), -0.35 * 800, 0);
    await settle();
    expect(geometry(byId('a'))).toEqual([0.1, 0.1, 0.01, 0.3]);
    expect(status.value).toBe(RESIZE_LIMITED);
  });

  test('each frame starts again from the press, and only the latest move of a frame is applied', async () => {
    await selected(halves(), 'a');
    resizeMode.value = 'free';
    d.press(at(0.5, 0.5));
    d.move([at(0.5, 0.5)[0] + 40, 0]);
    d.move([at(0.5, 0.5)[0] + 80, 0]);
    expect(geometry(byId('a'))).toEqual([0, 0, 0.5, 1]);
    expect(d.pendingFrames).toBe(1);
    d.frame();
    expect(geometry(byId('a'))).toEqual([0, 0, 0.6, 1]);
    d.moveBy(-40, 0);
    expect(geometry(byId('a'))).toEqual([0, 0, 0.45, 1]);
    // The release applies its own position at once, without waiting for a frame.
    d.release([at(0.5, 0.5)[0] + 120, 0]);
    expect(geometry(byId('a'))).toEqual([0, 0, 0.65, 1]);
    expect(d.pendingFrames).toBe(0);
  });

  test('Shove: a neighbour pushed aside by one frame comes back when a later frame asks for less', async () => {
    await selected([slot('a', 0.1, 0.1, 0.3, 0.3), slot('c', 0.5, 0.1, 0.3, 0.3)], 'a');
    d.press(at(0.4, 0.25));
    d.moveBy(160, 0);
    expect(geometry(byId('c'))).toEqual([0.6, 0.1, 0.2, 0.3]);
    d.moveBy(40, 0);
    expect(geometry(byId('a'))).toEqual([0.1, 0.1, 0.35, 0.3]);
    expect(geometry(byId('c'))).toEqual([0.5, 0.1, 0.3, 0.3]);
  });

  test('moves under 3 CSS pixels from the press do nothing, and a release there is a click', async () => {
    await selected(halves(), 'a');
    d.press(at(0.5, 0.5));
    d.move([at(0.5, 0.5)[0] + 2, at(0.5, 0.5)[1] + 2]);
    expect(d.pendingFrames).toBe(0);
    d.release([at(0.5, 0.5)[0] + 2, at(0.5, 0.5)[1] + 2]);
    expect(selectedSlotId.value).toBeNull();
  });

  test('a release 3 CSS pixels away with no move before it still applies', async () => {
    await selected(halves(), 'a');
    resizeMode.value = 'free';
    d.press(at(0.5, 0.5));
    d.release([at(0.5, 0.5)[0] + 24, at(0.5, 0.5)[1]]);
    await settle();
    expect(geometry(byId('a'))).toEqual([0, 0, 0.53, 1]);
    expect(selectedSlotId.value).toBe('a');
    expect(undoSteps()).toBe(1);
  });

  // Canvas 800 CSS pixels a side: 8 pixels are 0.01 of the layout.
  test.each([
    ['a neighbour\u2019s edge lands on it, Layer mode', apart, 'a', 'free', at(0.4, 0.25), 76, 0, {}, [0.1, 0.1, 0.4, 0.3], [{ axis: 'x', position: 0.5 }]],
    ['a neighbour\u2019s edge 9 pixels away stays put', apart, 'a', 'free', at(0.4, 0.25), 71, 0, {}, [0.1, 0.1, 0.38875, 0.3], []],
    ['the puzzle border lands on it', apart, 'b', 'free', at(0.8, 0.6), 155, 0, {}, [0.5, 0.45, 0.5, 0.3], [{ axis: 'x', position: 1 }]],
    ['the border lands on it by the top handle', apart, 'a', 'free', at(0.25, 0.1), 0, -75, {}, [0.1, 0, 0.3, 0.4], [{ axis: 'y', position: 0 }]],
    ['a neighbour\u2019s edge with Control held does not snap', apart, 'a', 'free', at(0.4, 0.25), 76, 0, { ctrl: true }, [0.1, 0.1, 0.395, 0.3], []],
    ['a neighbour\u2019s edge with Command held does not snap', apart, 'a', 'free', at(0.4, 0.25), 76, 0, { meta: true }, [0.1, 0.1, 0.395, 0.3], []],
    ['a lower row\u2019s inner edge lands on it, Shove mode', staggered, 'a', 'neighbors', at(0.5, 0.25), -164, 0, {}, [0, 0, 0.3, 0.5], [{ axis: 'x', position: 0.3 }]],
  ] as const)('an edge dragged near %s', async (_, make, id, mode, from, dx, dy, mods, expected, shown) => {
    await selected(make(), id);
    resizeMode.value = mode;
    d.press(from, mods);
    d.moveBy(dx, dy, mods);
    expect(geometry(byId(id))).toEqual(expected);
    expect(guides.value).toEqual(shown);
    d.release([from[0] + dx, from[1] + dy], mods);
    expect(guides.value).toEqual([]);
  });

  test('a snap the resize cannot reach shows no guide, and the status says the resize was limited', async () => {
    // b is locked, so the shared edge cannot move; the border at 1 is out of reach.
    await selected([slot('a', 0, 0, 0.5, 1), slot('b', 0.5, 0, 0.5, 1, { locked: true })], 'a');
    d.press(at(0.5, 0.5));
    d.moveBy(395, 0);
    expect(geometry(byId('a'))).toEqual([0, 0, 0.5, 1]);
    expect(guides.value).toEqual([]);
    expect(status.value).toBe(RESIZE_LIMITED);
    d.release([at(0.5, 0.5)[0] + 395, 0]);
    await settle();
    expect(undoSteps()).toBe(0);
  });

  test('a successful resize returns the aspect-ratio choice to "free"', async () => {
    await selected(halves(), 'a');
    aspectChoice.value = '1';
    d.drag(at(0.5, 0.5), 40, 0);
    expect(aspectChoice.value).toBe('free');
  });

  test('Escape mid-resize puts the whole layout back as it was at the press and leaves no undo step', async () => {
    await selected(staggered(), 'a');
    const before = JSON.stringify(current());
    d.press(at(0.5, 0.25));
    d.moveBy(-120, 0);
    expect(byId('d').x).not.toBe(0.5);
    clearSelection();
    await settle();
    expect(JSON.stringify(current())).toBe(before);
    expect(undoSteps()).toBe(0);
    expect(guides.value).toEqual([]);
    expect(d.captures.size).toBe(0);
    // The pointer is still down: its moves and release no longer do anything.
    d.moveBy(-200, 0);
    d.release(at(0.1, 0.25));
    expect(JSON.stringify(current())).toBe(before);
    expect(selectedSlotId.value).toBeNull();
  });

  test('a cancel by the system restores every slot; other pointers are ignored meanwhile', async () => {
    await selected(halves(), 'a');
    const before = JSON.stringify(current());
    d.press(at(0.5, 0.5));
    d.moveBy(80, 0);
    d.move(at(0.9, 0.9), { pointerId: 2 });
    d.release(at(0.9, 0.9), { pointerId: 2 });
    d.cancel({ pointerId: 2 });
    expect(d.gestures.stateName).toBe('resizing');
    d.cancel();
    await settle();
    expect(JSON.stringify(current())).toBe(before);
    expect(undoSteps()).toBe(0);
    expect(selectedSlotId.value).toBe('a');
    expect(d.gestures.stateName).toBe('idle');
    // The page hears of the drag once each way (the panel stops scrolling meanwhile).
    expect(d.dragging).toEqual([true, false]);
    d.press(at(0.5, 0.5));
    d.release(at(0.5, 0.5));
    expect(d.dragging).toEqual([true, false]);
  });

  test('undo during a drag cancels the drag first, then undoes the step before it', async () => {
    await selected(halves(), 'a');
    d.drag(at(0.5, 0.5), 80, 0);
    await settle();
    d.press(at(0.6, 0.5));
    d.moveBy(80, 0);
    undoOrRedo('undo');
    await settle();
    expect(d.gestures.dragActive).toBe(false);
    expect(geometry(current().slots[0])).toEqual([0, 0, 0.5, 1]);
    expect(history.value.future.length).toBe(1);
  });
});
