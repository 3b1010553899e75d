import { expect, test } from 'vitest';
import { loadInlineSolver } from './solver-inline';
import { addRow, addVariable, emptyModel, runSolver, solverLoaded } from './solver';

test('the solver loads from the bytes built into the script module, without fetching', async () => {
  expect(solverLoaded()).toBe(false);
  await loadInlineSolver();
  const model = emptyModel();
  const x = addVariable(model, 'x', 1);
  addRow(model, 'floor', [[x, 1]], 0.25, Infinity);
  expect(runSolver(model)).toMatchObject({ feasible: true, values: { x: 0.25 } });
});
