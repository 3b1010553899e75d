import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { addPhotosToLayout } from './add-photos';
import { gridRects, mixedTileRects } from './generate';
import {
  CANNOT_ADD_WITH_LOCKS,
  INVALID_DIMENSION,
  ORIGINAL_NEEDS_PHOTO,
  PHOTOS_ALREADY_USED,
  PHOTOS_SWAPPED,
  PUZZLE_SIZE_UPDATED,
  RESIZE_LIMITED,
  SWAP_NEEDS_OTHER_SLOT,
  SWAP_SOURCE_GONE,
} from './messages';
import {
  bringForward,
  chooseAspect,
  choosePuzzleSize,
  completeSwap,
  deleteSlot,
  resizeByValue,
  sendBackward,
  setCustomDimension,
  splitSlot,
  swapOrientation,
  unlockAllSlots,
} from './operations';
import { createLayout } from './records';
import { done, refused } from './outcome';
import { loadSolver } from './solver';
import { slotAt } from './test-fixtures';
import { keepShapeRects } from './keep-shapes';
import type { Asset, Layout, Photo, Slot } from './types';

beforeAll(() => loadSolver());
afterEach(() => {
  vi.useRealTimers();
});

function layoutOf(slots: Slot[], size: Partial<Layout> = {}): Layout {
  return { ...createLayout(), ...size, slots };
}
const asset = (id: string, width: number, height: number): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width, height });
const rect = (s: Slot) => [s.x, s.y, s.w, s.h];

describe('split, delete and stacking order', () => {
  test.each([
    ['right', [0, 0, 0.25, 1], [0.25, 0, 0.25, 1]],
    ['below', [0, 0, 0.5, 0.5], [0, 0.5, 0.5, 0.5]],
  ] as const)('split %s halves the slot; the new empty slot comes right after it', (direction, kept, added) => {
    const slot = { ...slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }, true), assetId: 'p', zoom: 2, rotation: 10 };
    const layout = layoutOf([slot, slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 })]);
    const created = splitSlot(layout, slot, direction);
    expect(layout.slots.map((s) => s.id)).toEqual(['a', created.id, 'b']);
    expect(rect(slot)).toEqual(kept);
    expect(rect(created)).toEqual(added);
    // The split slot keeps photo, crop and lock; the new one starts blank.
    expect(slot).toMatchObject({ assetId: 'p', zoom: 2, rotation: 10, locked: true });
    expect(created).toMatchObject({ assetId: null, zoom: 1, rotation: 0, panX: 0, panY: 0, locked: false });
  });

  test('moving in the stack trades places with a neighbour, and does nothing at either end', () => {
    const layout = layoutOf(['a', 'b', 'c'].map((id) => slotAt(id, { x: 0, y: 0, w: 1, h: 1 })));
    const order = () => layout.slots.map((s) => s.id).join('');
    expect(bringForward(layout, 'c')).toBe(false);
    expect(sendBackward(layout, 'a')).toBe(false);
    expect(order()).toBe('abc');
    expect(bringForward(layout, 'a')).toBe(true);
    expect(order()).toBe('bac');
    expect(sendBackward(layout, 'c')).toBe(true);
    expect(order()).toBe('bca');
    expect(deleteSlot(layout, 'c')).toBe(true);
    expect(deleteSlot(layout, 'c')).toBe(false);
    expect(order()).toBe('ba');
  });
});

describe('swapping photos', () => {
  const photoSlot = (id: string, assetId: string, rect: { x: number; w: number }, extra: Partial<Slot>) => ({
    ...slotAt(id, { ...rect, y: 0, h: 1 }),
    assetId,
    ...extra,
  });

  test('the photos move with their crop, zoom and rotation; frames and locks stay', () => {
    const a = photoSlot('a', 'pa', { x: 0, w: 0.5 }, { zoom: 2, rotation: 30, panX: 0.5, panY: -0.5, locked: true });
    const b = photoSlot('b', 'pb', { x: 0.5, w: 0.5 }, { zoom: 1.5, rotation: -10, panX: -1, panY: 1 });
    const layout = layoutOf([a, b]);
    expect(completeSwap(layout, 'a', 'b')).toEqual(done('b', PHOTOS_SWAPPED));
    expect(a).toMatchObject({ id: 'a', x: 0, w: 0.5, locked: true, assetId: 'pb', zoom: 1.5, rotation: -10, panX: -1, panY: 1 });
    expect(b).toMatchObject({ id: 'b', x: 0.5, w: 0.5, locked: false, assetId: 'pa', zoom: 2, rotation: 30, panX: 0.5, panY: -0.5 });
  });

  test.each([
    ['no target keeps the swap waiting', 'a', null, refused(SWAP_NEEDS_OTHER_SLOT)],
    ['the source itself keeps the swap waiting', 'a', 'a', refused(SWAP_NEEDS_OTHER_SLOT)],
    ['a source that left the layout ends the swap', 'gone', 'b', refused(SWAP_SOURCE_GONE)],
  ])('%s', (_, source, targetId, outcome) => {
    const layout = layoutOf([photoSlot('a', 'pa', { x: 0, w: 0.5 }, {}), photoSlot('b', 'pb', { x: 0.5, w: 0.5 }, {})]);
    const before = JSON.stringify(layout);
    expect(completeSwap(layout, source, targetId)).toEqual(outcome);
    expect(JSON.stringify(layout)).toBe(before);
  });
});

describe('aspect ratio choice and typed sizes', () => {
  test('a preset asks for its physical ratio: 4:3 on 49 x 36 cm', () => {
    const layout = layoutOf([slotAt('a', { x: 0, y: 0, w: 0.5, h: 0.5 })], { widthCm: 49, heightCm: 36 });
    expect(chooseAspect(layout, layout.slots[0], '1.3333333333', [], 'free')).toEqual(done('1.3333333333', 'Slot aspect ratio updated.'));
    const s = layout.slots[0];
    expect(s.w / s.h).toBeCloseTo((1.3333333333 * 36) / 49, 12);
  });

  test('"Original" uses the photo\'s own proportions, and needs a known photo', () => {
    const layout = layoutOf([{ ...slotAt('a', { x: 0, y: 0, w: 1, h: 1 }), assetId: 'p' }], { widthCm: 18, heightCm: 18 });
    expect(chooseAspect(layout, layout.slots[0], 'original', [], 'free')).toEqual(refused(ORIGINAL_NEEDS_PHOTO));
    expect(chooseAspect(layout, layout.slots[0], 'original', [asset('p', 3000, 2000)], 'free')).toMatchObject({ ok: true, value: 'original' });
    expect(layout.slots[0].w / layout.slots[0].h).toBeCloseTo(1.5, 12);
  });

  test('a choice that cannot be met reports why and changes nothing', () => {
    const layout = layoutOf([slotAt('a', { x: 0, y: 0.995, w: 0.5, h: 0.005 })], { widthCm: 18, heightCm: 18 });
    const before = JSON.stringify(layout);
    expect(chooseAspect(layout, layout.slots[0], '0.75', [], 'free')).toEqual(refused('This ratio does not fit at the slot\u2019s current position.'));
    expect(JSON.stringify(layout)).toBe(before);
    expect(chooseAspect(layout, layout.slots[0], 'free', [], 'free')).toEqual(done('free'));
  });

  test.each([
    ['150 % gives the largest width that fits', '150', 0.99, RESIZE_LIMITED],
    ['an empty entry asks for the smallest width', '', 0.01, RESIZE_LIMITED],
    ['a width that fits is met exactly', '30', 0.3, undefined],
  ])('%s', (_, entry, width, status) => {
    const layout = layoutOf([slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }), slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 })]);
    expect(resizeByValue(layout, layout.slots[0], 'w', entry, 'neighbors')).toEqual(done(true, status));
    expect(layout.slots[0].w).toBeCloseTo(width, 9);
  });

  test('a typed value that is not a number is ignored', () => {
    const layout = layoutOf([slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 })]);
    expect(resizeByValue(layout, layout.slots[0], 'w', 'abc', 'free')).toEqual(done(false));
    expect(layout.slots[0].w).toBe(0.5);
  });
});

describe('puzzle size and orientation, refused by locked slots', () => {
  const sized = (widthCm: number, heightCm: number, pieces: number, locked: boolean[]) =>
    layoutOf(locked.map((l, i) => slotAt(`s${i}`, { x: i / locked.length, y: 0, w: 1 / locked.length, h: 1 }, l)), { widthCm, heightCm, pieces });

  test.each([
    ['a portrait layout stays portrait', sized(36, 49, 100, [false]), 1000, [1000, 50, 70]],
    ['a preset of the same shape is allowed with locked slots', sized(49, 36, 100, [true]), 200, [200, 49, 36]],
    ['"Custom" keeps the centimetres', sized(49, 36, 100, [true]), 0, [0, 49, 36]],
  ] as const)('%s', (_, layout, pieces, expected) => {
    expect(choosePuzzleSize(layout, pieces)).toEqual(done());
    expect([layout.pieces, layout.widthCm, layout.heightCm]).toEqual(expected);
  });

  test('a shape change with locked slots is refused, naming them, and goes through once they are unlocked', () => {
    const layout = sized(49, 36, 100, [true, false, true]);
    expect(choosePuzzleSize(layout, 1000)).toEqual(refused('locked', ['s0', 's2']));
    expect([layout.pieces, layout.widthCm, layout.heightCm]).toEqual([100, 49, 36]);
    unlockAllSlots(layout);
    expect(layout.slots.some((s) => s.locked)).toBe(false);
    expect(choosePuzzleSize(layout, 1000)).toEqual(done());
    expect([layout.pieces, layout.widthCm, layout.heightCm]).toEqual([1000, 70, 50]);
  });

  test.each([
    ['a square layout with locked slots turns', sized(18, 18, 49, [true]), done(), [18, 18]],
    ['a landscape layout without locks turns', sized(49, 36, 100, [false]), done(), [36, 49]],
    ['a landscape layout with locked slots is refused', sized(49, 36, 100, [true]), refused('locked', ['s0']), [49, 36]],
  ] as const)('orientation: %s', (_, layout, outcome, expected) => {
    expect(swapOrientation(layout)).toEqual(outcome);
    expect([layout.widthCm, layout.heightCm]).toEqual(expected);
  });

  test.each([
    [0.5, false, refused(INVALID_DIMENSION), 30],
    [250, false, refused(INVALID_DIMENSION), 30],
    [NaN, false, refused(INVALID_DIMENSION), 30],
    [40, true, refused('locked', ['s0']), 30],
    [30, true, done(undefined, PUZZLE_SIZE_UPDATED), 30],
    [200, false, done(undefined, PUZZLE_SIZE_UPDATED), 200],
    [1, false, done(undefined, PUZZLE_SIZE_UPDATED), 1],
  ])('custom width %d (locked %s)', (value, locked, outcome, stored) => {
    const layout = sized(30, 20, 0, [locked]);
    expect(setCustomDimension(layout, 'widthCm', value)).toEqual(outcome);
    expect(layout.widthCm).toBe(stored);
  });
});

describe('addPhotosToLayout', () => {
  const tall = asset('tall', 1000, 3000);
  const wide1 = asset('wide1', 3000, 1000);
  const wide2 = asset('wide2', 3000, 1000);
  const assets = [tall, wide1, wide2];
  const withTall = (locked = false) => layoutOf([{ ...slotAt('kept', { x: 0, y: 0, w: 1, h: 1 }, locked), assetId: 'tall', zoom: 3 }], { widthCm: 18, heightCm: 18 });

  test('photos already in the layout are not added again', () => {
    expect(addPhotosToLayout(withTall(), assets, [tall], 'grid')).toEqual(refused(PHOTOS_ALREADY_USED));
  });

  const keepShapes = (photos: Photo[], w: number, h: number) => keepShapeRects(photos, w, h, 2);
  test.each([
    ['grid', gridRects],
    ['mixed', mixedTileRects],
    ['shapes', keepShapes],
  ] as const)('without locked slots only the chosen arrangement (%s) runs', (arrangement, generator) => {
    const layout = withTall();
    const before = JSON.stringify(layout);
    const outcome = addPhotosToLayout(layout, assets, [tall, wide1, wide2], arrangement);
    if (!outcome.ok) throw new Error(outcome.error);
    const result = outcome.value;
    expect(JSON.stringify(layout)).toBe(before);
    expect(result.map((s) => s.assetId)).toEqual(['tall', 'wide1', 'wide2']);
    expect(result.map(rect)).toEqual(generator([tall, wide1, wide2], 18, 18).map((r) => [r.x, r.y, r.w, r.h]));
    // The existing slot keeps its id and crop.
    expect(result[0]).toMatchObject({ id: 'kept', zoom: 3 });
  });

  test('with a locked slot both arrangements are solved, its ratio is kept and the more even one wins either way', () => {
    const layout = layoutOf(
      [
        { ...slotAt('kept', { x: 0, y: 0, w: 0.5, h: 1 }, true), assetId: 'tall' },
        { ...slotAt('other', { x: 0.5, y: 0, w: 0.5, h: 1 }), assetId: 'wide1' },
      ],
      { widthCm: 18, heightCm: 18 },
    );
    const gridOutcome = addPhotosToLayout(layout, assets, [wide2], 'grid');
    const mixedOutcome = addPhotosToLayout(layout, assets, [wide2], 'mixed');
    if (!gridOutcome.ok || !mixedOutcome.ok) throw new Error(JSON.stringify([gridOutcome, mixedOutcome]));
    const [grid, mixed] = [gridOutcome.value, mixedOutcome.value];
    expect(grid.map(rect)).toEqual(mixed.map(rect));
    expect(grid[0].w / grid[0].h).toBeCloseTo(0.5, 7);
    expect(grid.reduce((sum, s) => sum + s.w * s.h, 0)).toBeCloseTo(1, 7);
  });

  test('a locked ratio that no arrangement can keep is reported', () => {
    const layout = layoutOf([{ ...slotAt('kept', { x: 0, y: 0, w: 1, h: 0.006 }, true), assetId: 'wide1' }], { widthCm: 18, heightCm: 18 });
    expect(addPhotosToLayout(layout, assets, [wide2], 'grid')).toEqual(refused(CANNOT_ADD_WITH_LOCKS));
  });
});
