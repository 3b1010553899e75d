// The page's solver loader. The page may not fetch its own files, so the
// WebAssembly travels inside the script module as a data URL.
import wasmDataUrl from 'highs/runtime?url&inline';
import { loadSolver } from './solver';

function decodeDataUrl(url: string): Uint8Array {
  const text = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** Loads the solver from the bytes built into the page; await it once at start. */
export function loadInlineSolver(): Promise<void> {
  return loadSolver(decodeDataUrl(wasmDataUrl));
}
