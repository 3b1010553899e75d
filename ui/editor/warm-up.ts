// Runs the layout engine's practice solves in short slices while the user is
// not pressing anything, so the first Shove drag is as quick as later ones.
// A press holds the practice back until the pointer is up again: the drag it
// may start warms the solver itself, and must not share its frames.

import { practiceSolve } from '../layout/warm-up';

const SOLVES = 200;
const SLICE_MS = 5;
const GAP_MS = 20;
const HELD_BACK_MS = 250;

export interface WarmUpClock {
  now(): number;
  later(run: () => void, ms: number): void;
}

const realClock: WarmUpClock = {
  now: () => performance.now(),
  later: (run, ms) => void setTimeout(run, ms),
};

/** Starts the practice; answers a promise of the number of solves made. */
export function warmUpSolver(target: EventTarget = window, clock: WarmUpClock = realClock, solve = practiceSolve): Promise<number> {
  let held = 0;
  const press = () => { held++; };
  const release = () => { held = Math.max(0, held - 1); };
  target.addEventListener('pointerdown', press, true);
  target.addEventListener('pointerup', release, true);
  target.addEventListener('pointercancel', release, true);
  return new Promise((done) => {
    let made = 0;
    const slice = () => {
      if (held > 0) return clock.later(slice, HELD_BACK_MS);
      const end = clock.now() + SLICE_MS;
      while (made < SOLVES && clock.now() < end) solve(made++);
      if (made < SOLVES) return clock.later(slice, GAP_MS);
      target.removeEventListener('pointerdown', press, true);
      target.removeEventListener('pointerup', release, true);
      target.removeEventListener('pointercancel', release, true);
      done(made);
    };
    clock.later(slice, 0);
  });
}
