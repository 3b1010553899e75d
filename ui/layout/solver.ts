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
  loading ??= (wasmBinary ? fromBytes(wasmBinary) : Promise.resolve({})).then(loadHighs).then(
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

// The packaged runtime ignores a `wasmBinary` option and would fetch its
// .wasm file instead, which the page's content policy refuses; its
// instantiation hook is the one way in for bytes we already hold. Compiling
// first lets a damaged binary reject the load instead of leaving it pending.
async function fromBytes(bytes: Uint8Array): Promise<Parameters<typeof loadHighs>[0]> {
  const compiled = await WebAssembly.compile(bytes as BufferSource);
  const instantiateWasm = (imports: WebAssembly.Imports, done: (instance: WebAssembly.Instance) => void) => {
    WebAssembly.instantiate(compiled, imports).then(done);
    return {};
  };
  return { instantiateWasm } as Parameters<typeof loadHighs>[0];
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

type NativeModel = ReturnType<Highs['createModel']>;

/**
 * One native model kept across solves of a growing LpModel: rows and
 * variables appended and costs changed since the last solve are passed on,
 * so the solver starts again from its last basis. Call dispose when done.
 */
export class SolverSession {
  private instance: NativeModel | null = null;
  private cols = 0;
  private rows = 0;
  private costs: number[] = [];

  constructor(private readonly model: LpModel) {}

  /**
   * Solves the model as it is now, minimising the total cost. Errors raised
   * by the solver propagate; an answer that is neither a proven optimum nor
   * proven infeasibility throws INVALID_SOLVER_RESULT.
   */
  solve(): SolverAnswer {
    const highs = solver;
    if (!highs) throw new Error('The layout solver is not loaded.');
    const model = this.model;
    const numCols = model.varNames.length;
    const numRows = model.rowNames.length;
    if (!this.instance) {
      this.instance = highs.createModel({
        numCols,
        numRows,
        colCost: model.cost,
        colLower: new Float64Array(numCols),
        colUpper: new Float64Array(numCols).fill(highs.infinity),
        rowLower: model.rowLower,
        rowUpper: model.rowUpper,
        matrix: { format: 'csr', numRows, numCols, starts: model.rowStart, indices: model.indices, values: model.values },
      });
    } else {
      this.extend(highs, this.instance, numCols, numRows);
    }
    this.cols = numCols;
    this.rows = numRows;
    this.costs = model.cost.slice();
    return this.read(highs, this.instance);
  }

  dispose(): void {
    this.instance?.dispose();
    this.instance = null;
  }

  private extend(highs: Highs, instance: NativeModel, numCols: number, numRows: number): void {
    const model = this.model;
    for (let j = 0; j < this.cols; j++) {
      if (model.cost[j] !== this.costs[j]) instance.changeColCost(j, model.cost[j]);
    }
    const newCols = numCols - this.cols;
    if (newCols > 0) {
      instance.addCols({
        cost: new Float64Array(model.cost.slice(this.cols)),
        lower: new Float64Array(newCols),
        upper: new Float64Array(newCols).fill(highs.infinity),
        matrix: { format: 'csc', numRows: this.rows, numCols: newCols, starts: new Int32Array(newCols + 1), indices: new Int32Array(0), values: new Float64Array(0) },
      });
    }
    const newRows = numRows - this.rows;
    if (newRows > 0) {
      const first = model.rowStart[this.rows];
      const starts = model.rowStart.slice(this.rows).map((k) => k - first);
      instance.addRows({
        lower: new Float64Array(model.rowLower.slice(this.rows)),
        upper: new Float64Array(model.rowUpper.slice(this.rows)),
        matrix: {
          format: 'csr',
          numRows: newRows,
          numCols,
          starts: new Int32Array(starts),
          indices: new Int32Array(model.indices.slice(first)),
          values: new Float64Array(model.values.slice(first)),
        },
      });
    }
  }

  private read(highs: Highs, instance: NativeModel): SolverAnswer {
    const model = this.model;
    const numCols = model.varNames.length;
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
  }
}

/** Solves `model` once on a fresh native model, which is freed afterwards. */
export function runSolver(model: LpModel): SolverAnswer {
  const session = new SolverSession(model);
  try {
    return session.solve();
  } finally {
    session.dispose();
  }
}
