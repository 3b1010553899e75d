import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadSolver } from '../../layout/solver';
import { SWAP_CANCELLED, PHOTOS_SWAPPED, type Asset } from '../../layout';
import { guides, moveTool, resizeMode, status } from '../state/activity';
import { selectedSlotId, swapSourceSlotId } from '../state/selection';
import { MOVE_NEEDS_LAYER } from './machine';
import { at, createDriver, current, geometry, loadLayout, settle, slot, undoSteps, type Driver } from './test-driver';

beforeAll(() => loadSolver());

let d: Driver;
beforeEach(() => {
  d = createDriver();
});

/** Two slots apart, with room around them. */
const apart = () => [slot('a', 0.1, 0.1, 0.3, 0.3), slot('b', 0.5, 0.45, 0.3, 0.3)];
async function selected(slots: ReturnType<typeof slot>[], id: string, assets: Asset[] = []) {
  loadLayout(slots, assets);
  selectedSlotId.value = id;
  await settle();
}

const byId = (id: string) => current().slots.find((s) => s.id === id)!;

describe('moving, rotating and panning', () => {
  test.each([
    ['moves by the pointer', 64, 16, {}, [0.18, 0.12, 0.3, 0.3], []],
    ['its end snaps to a neighbour\u2019s start', 76, 0, {}, [0.2, 0.1, 0.3, 0.3], [{ axis: 'x', position: 0.5 }]],
    ['both axes snap, each with its guide', -76, -76, {}, [0, 0, 0.3, 0.3], [{ axis: 'x', position: 0 }, { axis: 'y', position: 0 }]],
    ['stays inside the layout', -400, 2000, {}, [0, 0.7, 0.3, 0.3], [{ axis: 'x', position: 0 }, { axis: 'y', position: 1 }]],
    ['Control turns snapping off', 76, 0, { ctrl: true }, [0.195, 0.1, 0.3, 0.3], []],
  ] as const)('Layer mode, Option-drag: the slot %s, the others stay', async (_, dx, dy, mods, expected, shown) => {
    await selected(apart(), 'a');
    resizeMode.value = 'free';
    d.press(at(0.25, 0.25), { alt: true, ...mods });
    d.moveBy(dx, dy, { alt: true, ...mods });
    expect(geometry(byId('a'))).toEqual(expected);
    expect(geometry(byId('b'))).toEqual([0.5, 0.45, 0.3, 0.3]);
    expect(guides.value).toEqual(shown);
  });

  test('overlaps are allowed when moving', async () => {
    await selected(apart(), 'a');
    resizeMode.value = 'free';
    d.drag(at(0.25, 0.25), 200, 200, { alt: true, ctrl: true });
    expect(geometry(byId('a'))).toEqual([0.35, 0.35, 0.3, 0.3]);
  });

  // Window managers on Linux take Alt-drag for themselves; Move needs no key.
  test.each([
    ['Layer mode with Move on moves the slot', 'free', true, [0.35, 0.35, 0.3, 0.3]],
    ['Layer mode with Move off leaves it', 'free', false, [0.1, 0.1, 0.3, 0.3]],
    ['Shove mode ignores Move', 'neighbors', true, [0.1, 0.1, 0.3, 0.3]],
  ] as const)('a plain drag: %s', async (_, mode, move, expected) => {
    await selected(apart(), 'a');
    resizeMode.value = mode;
    moveTool.value = move;
    try {
      d.drag(at(0.25, 0.25), 200, 200, { ctrl: true });
      if (mode === 'free' && move) expect(undoSteps()).toBe(1);
    } finally {
      moveTool.value = false;
    }
    expect(geometry(byId('a'))).toEqual(expected);
  });

  test('Option-drag in Shove mode asks for Layer mode and starts nothing', async () => {
    await selected(apart(), 'a');
    expect(d.press(at(0.25, 0.25), { alt: true })).toBe(false);
    expect(status.value).toBe(MOVE_NEEDS_LAYER);
    expect(d.gestures.stateName).toBe('idle');
    expect(selectedSlotId.value).toBe('a');
  });

  test.each([
    ['Command-drag 100 CSS pixels right turns by 50 degrees', 0, 100, 0, { meta: true }, 50],
    ['Control works as Command', 0, 100, 0, { ctrl: true }, 50],
    ['vertical movement is ignored', 10, 0, 300, { meta: true }, 10],
    ['from 170 a further 30 degrees gives -160', 170, 60, 0, { meta: true }, -160],
    ['turning back past -180 wraps to the top of the range', -170, -40, 0, { meta: true }, 170],
    ['exactly 180 is written as -180', 0, 360, 0, { meta: true }, -180],
  ] as const)('%s', async (_, from, dx, dy, mods, expected) => {
    await selected([slot('a', 0, 0, 1, 1, { rotation: from })], 'a');
    d.drag(at(0.5, 0.5), dx, dy, mods);
    await settle();
    expect(byId('a').rotation).toBeCloseTo(expected, 9);
    expect(undoSteps()).toBe(expected === from ? 0 : 1);
  });

  const wide: Asset = { id: 'wide', name: 'wide.jpg', path: 'Media/wide.jpg', width: 3000, height: 1000 };
  const tall: Asset = { id: 'tall', name: 'tall.jpg', path: 'Media/tall.jpg', width: 1000, height: 3000 };

  // The whole square is the slot: its picture area is 2346 canvas pixels a
  // side, so the wide photo is scaled by 2.346 and may shift 1000 photo pixels
  // either way horizontally and not at all vertically. A CSS pixel is 3 canvas
  // pixels, so a photo that follows the pointer by 40 of them moves its pan by
  // 120 / 2.346 photo pixels, of 1000.
  const follow = 120 / 2346;
  test.each([
    ['a wide photo follows the pointer across and keeps panY', wide, 0, 40, 40, -follow, 0],
    ['a tall photo follows it up and keeps panX', tall, 0, 40, -40, 0, follow],
    ['the photo stops at the end of its free play', wide, 0, -2000, 0, 1, 0],
    ['a photo turned a quarter follows along its own axes', wide, 90, 0, 40, -follow, 0],
  ] as const)('pan: %s', async (_, asset, rotation, dx, dy, panX, panY) => {
    await selected([slot('a', 0, 0, 1, 1, { assetId: asset.id, rotation })], 'a', [asset]);
    d.drag(at(0.5, 0.5), dx, dy);
    expect(byId('a').panX).toBeCloseTo(panX, 9);
    expect(byId('a').panY).toBeCloseTo(panY, 9);
  });

  test('panning an empty slot changes nothing and leaves it selected', async () => {
    await selected([slot('a', 0, 0, 1, 1)], 'a');
    const before = JSON.stringify(current());
    d.drag(at(0.5, 0.5), 60, 60);
    await settle();
    expect(JSON.stringify(current())).toBe(before);
    expect(selectedSlotId.value).toBe('a');
    expect(undoSteps()).toBe(0);
  });
});

describe('a waiting photo swap', () => {
  const pair = () => [slot('a', 0, 0, 0.5, 1, { assetId: 'p', zoom: 2 }), slot('b', 0.5, 0, 0.5, 1, { assetId: 'q' })];

  test('a press on another slot swaps the photos with their zoom and selects that slot', async () => {
    await selected(pair(), 'a');
    swapSourceSlotId.value = 'a';
    expect(d.press(at(0.75, 0.5))).toBe(false);
    await settle();
    expect([byId('a').assetId, byId('a').zoom, byId('b').assetId, byId('b').zoom]).toEqual(['q', 1, 'p', 2]);
    expect(selectedSlotId.value).toBe('b');
    expect(swapSourceSlotId.value).toBeNull();
    expect(status.value).toBe(PHOTOS_SWAPPED);
    expect(undoSteps()).toBe(1);
    expect(d.gestures.stateName).toBe('idle');
  });

  test.each([
    ['the source slot itself', at(0.25, 0.5)],
    ['no slot', [10, 10] as [number, number]],
  ])('a press on %s cancels the swap', async (_, point) => {
    loadLayout([slot('a', 0, 0, 0.5, 1, { assetId: 'p' }), slot('b', 0.5, 0, 0.5, 0.5)]);
    selectedSlotId.value = 'a';
    swapSourceSlotId.value = 'a';
    d.press(point);
    expect(swapSourceSlotId.value).toBeNull();
    expect(status.value).toBe(SWAP_CANCELLED);
    expect(selectedSlotId.value).toBeNull();
    expect(byId('a').assetId).toBe('p');
  });
});
