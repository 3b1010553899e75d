import { expect, test } from 'vitest';
import { warmUpSolver } from './warm-up';

test('practice solves run in slices, none while a pointer is held, until all are made', async () => {
  let time = 0;
  const queue: (() => void)[] = [];
  const clock = { now: () => time, later: (run: () => void) => void queue.push(run) };
  const page = new EventTarget();
  const solves: number[] = [];
  const finished = warmUpSolver(page, clock, (step) => { solves.push(step); time += 1; return undefined; });

  queue.shift()!();
  const firstSlice = solves.length;
  expect(firstSlice).toBeGreaterThan(0);
  expect(firstSlice).toBeLessThan(200);

  page.dispatchEvent(new Event('pointerdown'));
  queue.shift()!();
  queue.shift()!();
  expect(solves.length).toBe(firstSlice);
  page.dispatchEvent(new Event('pointerup'));

  while (queue.length > 0) queue.shift()!();
  expect(await finished).toBe(200);
  expect(solves).toEqual(Array.from({ length: 200 }, (_, i) => i));
});
