// The layout engine: slot geometry, generators, the constraint solver and the
// slot operations, all on plain project records.
export type * from './types';
export * from './messages';
export * from './records';
export * from './geometry';
export * from './print-resolution';
export * from './generate';
export * from './keep-shapes';
export * from './visible';
export { loadSolver, solverLoaded, runSolver, type LpModel, type SolverAnswer, INVALID_SOLVER_RESULT } from './solver';
export { solveLayout } from './solve';
export { resizeSlot, setSlotAspect, snapPosition, type Snap } from './resize';
export * from './operations';
export * from './add-photos';
export * from './frame-faces';
export * from './outcome';
