import { beforeAll, describe, expect, test } from 'vitest';
import {
  INCONSISTENT_EDGES,
  INVALID_ASPECT,
  INVALID_SIZE,
  NO_FIT,
  RATIO_DOES_NOT_FIT,
  SOLVER_ERROR_PREFIX,
  TARGET_MISSING,
} from './messages';
import { resizeSlot, setSlotAspect, snapPosition } from './resize';
import { solveLayout } from './solve';
import { addRow, addVariable, emptyModel, INVALID_SOLVER_RESULT, loadSolver, runSolver } from './solver';
import { slotAt } from './test-fixtures';
import type { Rect, Slot } from './types';

beforeAll(() => loadSolver());

const geometry = (slots: Slot[]) => slots.map((s) => [s.x, s.y, s.w, s.h].map((v) => Math.round(v * 1e9) / 1e9));
const halves = (lockRight = false) => [slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }), slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 }, lockRight)];
// A left half beside a locked strip of ratio 100 over the rest of the right half.
const besideThinStrip = () => [
  slotAt('c', { x: 0, y: 0, w: 0.5, h: 1 }),
  slotAt('a', { x: 0.5, y: 0, w: 0.5, h: 0.005 }, true),
  slotAt('b', { x: 0.5, y: 0.005, w: 0.5, h: 0.995 }),
];

describe('Shove resize', () => {
  test.each([
    ['the shared edge moves as one', halves(), 0, 0.7, 'end', [[0, 0, 0.7, 1], [0.7, 0, 0.3, 1]]],
    ['a locked neighbour holds the edge, and the call still succeeds', halves(true), 0, 0.7, 'end', [[0, 0, 0.5, 1], [0.5, 0, 0.5, 1]]],
    ['a request above 1 counts as 1, limited by the neighbour', halves(), 0, 1.5, 'end', [[0, 0, 0.99, 1], [0.99, 0, 0.01, 1]]],
    ['a request below 0.01 counts as 0.01', halves(), 0, -3, 'end', [[0, 0, 0.01, 1], [0.01, 0, 0.99, 1]]],
    ['without an edge either side may give way', halves(), 0, 0.3, undefined, [[0, 0, 0.3, 1], [0.3, 0, 0.7, 1]]],
    ['moving the start edge keeps the end in place', halves(), 1, 0.7, 'start', [[0, 0, 0.3, 1], [0.3, 0, 0.7, 1]]],
    // Reading the edges to eight places moves the strip's height by a step,
    // which its ratio magnifies a hundredfold.
    ['a long thin locked slot keeps its ratio through the rounding of the reading', besideThinStrip(), 0, 0.4123456789, undefined,
      [[0, 0, 0.41234568, 1], [0.41234568, 0, 0.58765432, 0.00587654], [0.41234568, 0.00587654, 0.58765432, 0.99412346]]],
  ] as const)('%s', (_, slots, target, value, edge, expected) => {
    expect(resizeSlot(slots[target], slots, 'w', value, 'neighbors', edge)).toBeUndefined();
    expect(geometry(slots)).toEqual(expected);
  });

  test('edges on the outline of a tiling stay there: the shared edge gives way instead', () => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 1, h: 0.5 }), slotAt('b', { x: 0, y: 0.5, w: 1, h: 0.5 })];
    expect(resizeSlot(slots[1], slots, 'h', 0.3, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual([[0, 0, 1, 0.7], [0, 0.7, 1, 0.3]]);
  });

  test('a locked target keeps its ratio: the other side follows', () => {
    const slots = [
      slotAt('a', { x: 0, y: 0, w: 0.5, h: 0.5 }, true),
      slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 0.5 }),
      slotAt('c', { x: 0, y: 0.5, w: 0.5, h: 0.5 }),
      slotAt('d', { x: 0.5, y: 0.5, w: 0.5, h: 0.5 }),
    ];
    expect(resizeSlot(slots[0], slots, 'w', 0.6, 'neighbors', 'end')).toBeUndefined();
    expect(geometry([slots[0]])).toEqual([[0, 0, 0.6, 0.6]]);
    expect(slots.reduce((sum, s) => sum + s.w * s.h, 0)).toBeCloseTo(1, 9);
  });

  test('slots with a gap between them stay apart', () => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 0.4, h: 0.5 }), slotAt('b', { x: 0.5, y: 0, w: 0.4, h: 0.5 })];
    expect(resizeSlot(slots[0], slots, 'w', 0.8, 'neighbors', 'end')).toBeUndefined();
    expect(slots[0].x + slots[0].w).toBeLessThanOrEqual(slots[1].x + 1e-9);
    expect(slots[1].x + slots[1].w).toBeLessThanOrEqual(1 + 1e-9);
  });

  // Slots apart on both axes, or touching only at a corner, are kept apart
  // along x when a height is asked for and along y when a width is.
  test.each([
    ['apart on both axes, a height: the gap across stays', [0.6, 0.6, 0.4, 0.4], false, 'h', [[0, 0, 0.4, 0.8], [0.6, 0.6, 0.4, 0.4]]],
    ['apart on both axes, a width: the gap below stays', [0.6, 0.6, 0.4, 0.4], false, 'w', [[0, 0, 0.8, 0.4], [0.6, 0.6, 0.4, 0.4]]],
    ['a locked slot at a corner, a height: the other gives way sideways', [0.5, 0.5, 0.5, 0.5], true, 'h', [[0, 0, 0.8, 0.8], [0.8, 0.5, 0.2, 0.5]]],
    ['a locked slot at a corner, a width: the other gives way downwards', [0.5, 0.5, 0.5, 0.5], true, 'w', [[0, 0, 0.8, 0.8], [0.5, 0.8, 0.5, 0.2]]],
  ] as const)('%s', (_, [x, y, w, h], locked, axis, expected) => {
    const size = locked ? 0.5 : 0.4;
    const slots = [slotAt('a', { x: 0, y: 0, w: size, h: size }, locked), slotAt('b', { x, y, w, h })];
    expect(resizeSlot(slots[0], slots, axis, 0.8, 'neighbors', 'end')).toBeUndefined();
    expect(geometry(slots)).toEqual(expected);
  });

  test.each([
    ['a size that is not a number', halves(), (s: Slot[]) => resizeSlot(s[0], s, 'w', NaN, 'neighbors'), INVALID_SIZE],
    ['an infinite size in Layer mode', halves(), (s: Slot[]) => resizeSlot(s[0], s, 'w', Infinity, 'free'), INVALID_SIZE],
    ['a target that left the layout', halves(), (s: Slot[]) => solveLayout(slotAt('gone', { x: 0, y: 0, w: 0.5, h: 1 }), s, { axis: 'w', value: 0.5 }), TARGET_MISSING],
    [
      'shared edges that drifted apart',
      // The right-hand slot's edge is within tolerance of both left-hand ones, which are not of each other.
      [
        slotAt('a', { x: 0, y: 0, w: 0.5, h: 0.5 }),
        slotAt('c', { x: 0, y: 0.5, w: 0.50000016, h: 0.5 }),
        slotAt('b', { x: 0.50000008, y: 0, w: 0.49999992, h: 1 }),
      ],
      (s: Slot[]) => resizeSlot(s[0], s, 'h', 0.4, 'neighbors'),
      INCONSISTENT_EDGES,
    ],
    ['a locked slot already off its ratio', [slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }, true), slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 })],
      (s: Slot[]) => solveLayout(s[1], s, { axis: 'w', value: 0.4 }, new Map([['a', 2]])), 'No valid resize can preserve the layout and locked ratios.'],
    ['a long thin locked slot held to a ratio too wide for the layout', besideThinStrip(),
      (s: Slot[]) => solveLayout(s[0], s, { axis: 'w', value: 0.4 }, new Map([['a', 300]])), 'No valid resize can preserve the layout and locked ratios.'],
    ['geometry the solver refuses', [slotAt('a', { x: 0, y: 0, w: NaN, h: 1 })],
      (s: Slot[]) => resizeSlot(s[0], s, 'h', 0.5, 'neighbors'), expect.stringMatching(new RegExp(`^${SOLVER_ERROR_PREFIX}\\w*Error: `))],
  ])('%s is refused and changes nothing', (_, slots, call, message) => {
    const before = JSON.stringify(slots);
    expect(call(slots)).toEqual(message);
    expect(JSON.stringify(slots)).toBe(before);
  });
});

describe('Layer resize', () => {
  test.each([
    // axis, locked, value, edge, expected x, y, w, h of the slot 0.2, 0.1, 0.3, 0.4
    ['w', false, 0.9, 'end', [0.2, 0.1, 0.8, 0.4]],
    ['w', false, 0.9, 'start', [0, 0.1, 0.5, 0.4]],
    ['w', false, 0.9, undefined, [0.2, 0.1, 0.8, 0.4]],
    ['w', false, -3, 'end', [0.2, 0.1, 0.01, 0.4]],
    ['w', true, 0.9, 'end', [0.2, 0.1, 0.675, 0.9]],
    ['w', true, 0.15, 'start', [0.35, 0.1, 0.15, 0.2]],
    ['h', false, 0.9, 'start', [0.2, 0, 0.3, 0.5]],
    ['h', true, 0.6, 'end', [0.2, 0.1, 0.45, 0.6]],
    // Slots thinner than the smallest size at the layout's edge: the room
    // they have wins over that size.
    ['w', false, 0.005, 'start', [0, 0, 0.008, 0.5], { x: 0, y: 0, w: 0.008, h: 0.5 }],
    ['w', false, 0.005, 'end', [0.995, 0, 0.005, 0.5], { x: 0.995, y: 0, w: 0.005, h: 0.5 }],
    ['h', true, 0.005, 'end', [0.2, 0.995, 0.3, 0.005], { x: 0.2, y: 0.995, w: 0.3, h: 0.005 }],
  ] as const)('%s, locked %s, %d at %s', (axis, locked, value, edge, expected, rect: Rect = { x: 0.2, y: 0.1, w: 0.3, h: 0.4 }) => {
    const slot = slotAt('a', rect, locked);
    const other = slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 1 });
    expect(resizeSlot(slot, [slot, other], axis, value, 'free', edge)).toBeUndefined();
    expect(geometry([slot])).toEqual([expected]);
    expect(geometry([other])).toEqual([[0.5, 0, 0.5, 1]]);
  });

  test.each([
    ['on the far border, as saved files may hold it, with no room for any width', { x: 1, y: 0, w: 0.000001, h: 0.5 }, false],
    ['locked and too small for its other side to scale to a finite size', { x: 0, y: 0, w: 1e-320, h: 1e-320 }, true],
  ] as const)('a slot %s stays as it is', (_, rect, locked) => {
    const slot = slotAt('a', rect, locked);
    const before = { ...slot };
    expect(resizeSlot(slot, [slot], 'w', 0.5, 'free', 'end')).toBeUndefined();
    expect(slot).toEqual(before);
  });
});

describe('setSlotAspect', () => {
  test('Layer mode: ratio 1 on 49 x 36 cm makes the slot 18 x 18 cm', () => {
    const slot = slotAt('a', { x: 0, y: 0.5, w: 0.4, h: 0.5 });
    expect(setSlotAspect(slot, [slot], 1, 49, 36, 'free')).toBeUndefined();
    expect(slot.w * 49).toBeCloseTo(18, 9);
    expect(slot.h * 36).toBeCloseTo(18, 9);
    expect([slot.x, slot.y]).toEqual([0, 0.5]);
  });

  test.each([
    ['a ratio of 0', 0, 49, 36, 'free', INVALID_ASPECT],
    ['an infinite width', 1, Infinity, 36, 'neighbors', INVALID_ASPECT],
    ['a ratio too wide for the slot low in the layout', 200, 18, 18, 'free', RATIO_DOES_NOT_FIT],
    ['a ratio that fits no arrangement', 200, 18, 18, 'neighbors', NO_FIT],
  ] as const)('%s is refused', (_, ratio, w, h, mode, message) => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 1 / 3, h: 1 }), slotAt('b', { x: 1 / 3, y: 0, w: 1 / 3, h: 1 }), slotAt('c', { x: 2 / 3, y: 0, w: 1 / 3, h: 1 })];
    const before = JSON.stringify(slots);
    expect(setSlotAspect(slots[0], slots, ratio, w, h, mode)).toBe(message);
    expect(JSON.stringify(slots)).toBe(before);
  });

  // The target is as small as it may get on the axis it does not stretch, so
  // it grows; the neighbour apart on both axes stays apart on that axis.
  test.each([
    ['wider: kept apart vertically', { x: 0, y: 0, w: 0.02, h: 0.01 }, { x: 0.03, y: 0.5, w: 0.2, h: 0.2 }, 4, [[0, 0, 0.04, 0.01], [0.03, 0.5, 0.2, 0.2]]],
    ['taller: kept apart horizontally', { x: 0, y: 0, w: 0.01, h: 0.02 }, { x: 0.5, y: 0.03, w: 0.2, h: 0.2 }, 0.25, [[0, 0, 0.01, 0.04], [0.5, 0.03, 0.2, 0.2]]],
  ] as const)('Shove mode: a ratio request, %s', (_, target, other, ratio, expected) => {
    const slots = [slotAt('a', target), slotAt('b', other)];
    expect(setSlotAspect(slots[0], slots, ratio, 18, 18, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual(expected);
  });

  test('Shove mode: a strip across the layout takes a wide ratio, though the reading rounds its height', () => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 1, h: 0.05 }), slotAt('b', { x: 0, y: 0.05, w: 1, h: 0.95 })];
    expect(setSlotAspect(slots[0], slots, 22, 18, 18, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual([[0, 0, 1, 0.04545455], [0, 0.04545455, 1, 0.95454545]]);
  });

  test('Shove mode: a locked target takes the new ratio and its neighbour gives way', () => {
    const slots = halves();
    slots[0].locked = true;
    expect(setSlotAspect(slots[0], slots, 0.7, 18, 18, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual([[0, 0, 0.7, 1], [0.7, 0, 0.3, 1]]);
  });

  test('Shove mode: a ratio that cannot be met in place rebuilds the layout as the target over a row', () => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 1 / 3, h: 1 }), slotAt('b', { x: 1 / 3, y: 0, w: 1 / 3, h: 1 }), slotAt('c', { x: 2 / 3, y: 0, w: 1 / 3, h: 1 })];
    expect(setSlotAspect(slots[0], slots, 2, 18, 18, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual([[0, 0, 1, 0.5], [0, 0.5, 0.5, 0.5], [0.5, 0.5, 0.5, 0.5]]);
  });

  test('Shove mode: in a rebuilt layout a locked slot keeps the ratio it had, not the one of its new place', () => {
    const slots = [slotAt('a', { x: 0, y: 0, w: 0.5, h: 1 }), slotAt('b', { x: 0.5, y: 0, w: 0.5, h: 0.625 }, true), slotAt('c', { x: 0.5, y: 0.625, w: 0.5, h: 0.375 })];
    expect(setSlotAspect(slots[0], slots, 2, 18, 18, 'neighbors')).toBeUndefined();
    expect(geometry(slots)).toEqual([[0, 0, 1, 0.5], [0, 0.5, 0.4, 0.5], [0.4, 0.5, 0.6, 0.5]]);
  });
});

describe('snapPosition', () => {
  const slots = [slotAt('moving', { x: 0.1, y: 0, w: 0.25, h: 1 }), slotAt('other', { x: 0.5, y: 0, w: 0.25, h: 1 })];
  test.each([
    // position, offsets, threshold, lowest, highest, expected
    ['two guides at the same distance: the later one', 0.625, [0], 0.125, 0, 1, { position: 0.75, guide: 0.75 }],
    ['offsets outer, guides inner: a later offset wins a tie', 0.375, [0, 0.25], 0.125, 0, 0.75, { position: 0.5, guide: 0.75 }],
    ['candidates outside the bounds do not count', 0.375, [0, 0.25], 0.125, 0, 0.45, { position: 0.25, guide: 0.5 }],
    ['a guide exactly at the threshold still snaps', 0.25, [0], 0.25, 0, 1, { position: 0.5, guide: 0.5 }],
    ['nothing within the threshold', 0.25, [0], 0.1, 0, 1, undefined],
    ['the moving slot is no guide', 0.1, [0], 0.01, 0, 1, undefined],
  ])('%s', (_, position, offsets, threshold, lowest, highest, expected) => {
    expect(snapPosition(position, offsets, slots, 'moving', 'x', threshold, lowest, highest)).toEqual(expected);
  });
});

describe('runSolver', () => {
  test('an answer that proves neither an optimum nor infeasibility is an invalid result', () => {
    const model = emptyModel();
    const x = addVariable(model, 'x', -1);
    addRow(model, 'floor', [[x, 1]], 1, Infinity);
    expect(() => runSolver(model)).toThrow(INVALID_SOLVER_RESULT);
  });

  test('infeasibility is a flag, not an error', () => {
    const model = emptyModel();
    const x = addVariable(model, 'x', 1);
    addRow(model, 'impossible', [[x, 1]], -Infinity, -1);
    expect(runSolver(model).feasible).toBe(false);
  });

  test('repeated terms of a row are combined', () => {
    const model = emptyModel();
    const x = addVariable(model, 'x', 1);
    addRow(model, 'twice', [[x, 1], [x, 1]], 1, Infinity);
    expect(runSolver(model).values.x).toBeCloseTo(0.5, 12);
  });
});
