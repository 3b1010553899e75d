import { describe, expect, it } from 'vitest';
import { steppedIndex } from './keys';

describe('arrow keys step through the slots', () => {
  it.each([
    // slots, selected index (-1 none), step, next
    [5, -1, 1, 0],
    [5, -1, -1, 4],
    [5, 0, 1, 1],
    [5, 4, 1, 0],
    [5, 0, -1, 4],
    [5, 2, -1, 1],
    [1, 0, 1, 0],
    [1, 0, -1, 0],
    [1, -1, -1, 0],
    [0, -1, 1, -1],
  ] as const)('%s slots, from %s by %s: %s', (count, current, step, next) => {
    expect(steppedIndex(count, current, step)).toBe(next);
  });
});
