import { render } from 'preact';
import './style.css';
import { App } from './app';
import * as bridge from './bridge';
import * as layout from '../layout';
import { loadInlineSolver } from '../layout/solver-inline';

// The solver's WebAssembly compiles once, as the page starts, so that every
// resize after that is answered synchronously within the gesture's frame.
const solverReady = loadInlineSolver();

// For the end-to-end harness and for debugging from the inspector: it grants
// nothing that a script of this page could not already do.
(globalThis as unknown as { __qbBridge: typeof bridge }).__qbBridge = bridge;
(globalThis as unknown as { __qbLayout: typeof layout & { ready: Promise<void> } }).__qbLayout = { ...layout, ready: solverReady };

render(<App solverReady={solverReady} />, document.getElementById('app')!);
