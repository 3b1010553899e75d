import { beforeAll, expect, test } from 'vitest';
import { loadSolver } from './solver';
import { practiceSolve } from './warm-up';

beforeAll(() => loadSolver());

// A practice request the solver refuses would warm up only the refusal's
// path, not the drag's.
test('every practice solve is one the solver carries out', () => {
  for (let step = 0; step < 40; step++) expect(practiceSolve(step), `step ${step}`).toBeUndefined();
});
