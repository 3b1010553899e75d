import { messageOf } from '../layout';
import { render } from 'preact';
import '@fontsource/dm-sans/latin-400.css';
import '@fontsource/dm-sans/latin-500.css';
import '@fontsource/dm-sans/latin-600.css';
import '@fontsource/dm-sans/latin-700.css';
import '@fontsource/dm-serif-display/latin-400.css';
import './style.css';
import { App } from './app';
import * as bridge from './bridge';
import * as layout from '../layout';
import * as activity from './state/activity';
import * as documentState from './state/document';
import * as faces from './state/faces';
import * as historyState from './state/history';
import * as lockedBlock from './state/locked-block';
import * as previews from './state/previews';
import * as selection from './state/selection';
import * as update from './update';
import { loadInlineSolver } from '../layout/solver-inline';
import { startEditor, startHooks } from './lifecycle';
import { warmUpSolver } from './warm-up';
import { importPhotos } from './state/photos';
import { exportProblems } from './state/export';
import { followDesktopTheme } from './theme';

// The solver's WebAssembly compiles once, as the page starts, so that every
// resize after that is answered synchronously within the gesture's frame.
const solverReady = loadInlineSolver();
solverReady.then(() => void warmUpSolver(), (e: unknown) => {
  activity.status.value = `Error: ${messageOf(e)}`;
});

// For the end-to-end harness and for debugging from the inspector: it grants
// nothing that a script of this page could not already do.
const page = globalThis as unknown as Record<string, unknown>;
page.__qbBridge = bridge;
page.__qbLayout = { ...layout, ready: solverReady };
page.__qbEditor = { ...documentState, ...historyState, ...selection, ...activity, ...lockedBlock, ...previews, ...faces };
page.__qbUpdate = update;
startHooks.desktop.push(() => void update.checkForUpdates(true));
page.__qbActions = { runBusy: activity.runBusy, importPhotos, exportProblems };

document.title = 'QuiltBox';
// Before the first paint, so a dark desktop never sees the page flash light.
followDesktopTheme();
render(<App />, document.getElementById('app')!);
startEditor();
