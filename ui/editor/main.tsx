import { render } from 'preact';
import './style.css';
import { App } from './app';
import * as bridge from './bridge';

// For the end-to-end harness and for debugging from the inspector: it grants
// nothing that a script of this page could not already do.
(globalThis as unknown as { __qbBridge: typeof bridge }).__qbBridge = bridge;

render(<App />, document.getElementById('app')!);
