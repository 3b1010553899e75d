import { expect, test } from 'vitest';
import { loadInlineSolver } from './solver-inline';
import { addRow, addVariable, emptyModel, loadSolver, runSolver, solverLoaded } from './solver';

test('the solver loads from the bytes it is given, and a failed load can be retried', async () => {
  // Damaged bytes must fail the load: were they ignored, the loader would
  // find its own file on disk here and succeed, but fail in the page.
  await expect(loadSolver(new Uint8Array([0, 97, 115, 109, 9, 9, 9, 9]))).rejects.toThrow();
  expect(solverLoaded()).toBe(false);

  await loadInlineSolver();
  const model = emptyModel();
  const x = addVariable(model, 'x', 1);
  addRow(model, 'floor', [[x, 1]], 0.25, Infinity);
  expect(runSolver(model)).toMatchObject({ feasible: true, values: { x: 0.25 } });
});
