import loadHighs, { type Highs } from 'highs';

/**
 * A linear program over continuous variables, each at least 0. Rows are
 * stored packed: row r uses `indices`/`values` from `rowStart[r]` to
 * `rowStart[r + 1]`, with every variable at most once per row.
 */
export interface LpModel {
  varNames: string[];
  cost: number[];
  rowNames: string[];
  rowLower: number[];
  rowUpper: number[];
  rowStart: number[];
  indices: number[];
  values: number[];
}

export interface SolverAnswer {
  feasible: boolean;
  /** Solution value by variable name; empty when infeasible. */
  values: Record<string, number>;
  objective: number;
}

export const INVALID_SOLVER_RESULT = 'The layout solver returned an invalid result.';

let solver: Highs | null = null;
let loading: Promise<void> | null = null;

/**
 * Loads the solver's WebAssembly once; later calls share the first load. The
 * page must pass the bytes, since its content policy forbids fetching its own
 * files; without bytes the loader finds the binary itself, which works only
 * in Node.
 */
export function loadSolver(wasmBinary?: Uint8Array): Promise<void> {
  loading ??= loadHighs(wasmBinary ? { wasmBinary } : {}).then(
    (highs) => {
      solver = highs;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

export function solverLoaded(): boolean {
  return solver !== null;
}

export function emptyModel(): LpModel {
  return { varNames: [], cost: [], rowNames: [], rowLower: [], rowUpper: [], rowStart: [0], indices: [], values: [] };
}

export function addVariable(model: LpModel, name: string, cost = 0): number {
  model.varNames.push(name);
  model.cost.push(cost);
  return model.varNames.length - 1;
}

/**
 * Appends the row lower <= sum(coefficient * variable) <= upper. Terms on the
 * same variable are combined, because the solver refuses repeated entries.
 */
export function addRow(
  model: LpModel,
  name: string,
  terms: readonly (readonly [number, number])[],
  lower: number,
  upper: number,
): void {
  const start = model.indices.length;
  for (const [variable, coefficient] of terms) {
    let merged = false;
    for (let k = start; k < model.indices.length; k++) {
      if (model.indices[k] === variable) {
        model.values[k] += coefficient;
        merged = true;
        break;
      }
    }
    if (!merged) {
      model.indices.push(variable);
      model.values.push(coefficient);
    }
  }
  // A cancelled term is dropped rather than passed as an explicit zero.
  let write = start;
  for (let k = start; k < model.indices.length; k++) {
    if (model.values[k] !== 0) {
      model.indices[write] = model.indices[k];
      model.values[write] = model.values[k];
      write++;
    }
  }
  model.indices.length = write;
  model.values.length = write;
  model.rowNames.push(name);
  model.rowLower.push(lower);
  model.rowUpper.push(upper);
  model.rowStart.push(write);
}

function invalid(): Error {
  return new Error(INVALID_SOLVER_RESULT);
}

/**
 * Solves `model` synchronously, minimising the total cost. Errors raised by
 * the solver propagate; an answer that is neither a proven optimum nor proven
 * infeasibility throws INVALID_SOLVER_RESULT. The native model is always freed.
 */
export function runSolver(model: LpModel): SolverAnswer {
  const highs = solver;
  if (!highs) throw new Error('The layout solver is not loaded.');
  const numCols = model.varNames.length;
  const numRows = model.rowNames.length;
  const instance = highs.createModel({
    numCols,
    numRows,
    colCost: model.cost,
    colLower: new Float64Array(numCols),
    colUpper: new Float64Array(numCols).fill(highs.infinity),
    rowLower: model.rowLower,
    rowUpper: model.rowUpper,
    matrix: { format: 'csr', numRows, numCols, starts: model.rowStart, indices: model.indices, values: model.values },
  });
  try {
    const run: unknown = instance.run();
    const status = typeof run === 'object' && run !== null ? (run as { modelStatus?: unknown }).modelStatus : undefined;
    const codes = highs.constants.modelStatus;
    // Every cost is at least 0 and every variable at least 0, so the objective
    // is bounded below: "unbounded or infeasible" can only mean infeasible.
    if (status === codes.infeasible || status === codes.unboundedOrInfeasible) {
      return { feasible: false, values: {}, objective: NaN };
    }
    if (status !== codes.optimal && !(status === codes.empty && numCols === 0)) throw invalid();
    const colValue: unknown = instance.getSolution().colValue;
    if (!(colValue instanceof Float64Array) || colValue.length !== numCols) throw invalid();
    const values: Record<string, number> = {};
    let objective = 0;
    for (let j = 0; j < numCols; j++) {
      const value = colValue[j];
      if (!Number.isFinite(value)) throw invalid();
      values[model.varNames[j]] = value;
      objective += model.cost[j] * value;
    }
    return { feasible: true, values, objective };
  } finally {
    instance.dispose();
  }
}
