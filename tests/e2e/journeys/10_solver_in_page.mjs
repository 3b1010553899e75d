// The layout solver's WebAssembly compiles under the page's content policy
// from the bytes inside the script module, and answers a resize in the real
// web view the way it does under Node.
import assert from 'node:assert/strict';

export const name = 'the layout solver loads inside the page and resizes a layout';

export default async function ({ app }) {
  const outcome = await app.executeAsync(async () => {
    const layout = globalThis.__qbLayout;
    await layout.ready;
    const slot = (id, x, w, locked) => ({ id, assetId: null, x, y: 0, w, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked });
    const free = [slot('a', 0, 0.5, false), slot('b', 0.5, 0.5, false)];
    const freeAnswer = layout.resizeSlot(free[0], free, 'w', 0.7, 'neighbors', 'end');
    const held = [slot('a', 0, 0.5, false), slot('b', 0.5, 0.5, true)];
    const heldAnswer = layout.resizeSlot(held[0], held, 'w', 0.7, 'neighbors', 'end');
    const round = (slots) => slots.map((s) => [s.x, s.w].map((v) => Math.round(v * 1e9) / 1e9));
    let evalBlocked = false;
    try { (0, eval)('1'); } catch { evalBlocked = true; }
    return { loaded: layout.solverLoaded(), freeAnswer, free: round(free), heldAnswer, held: round(held), evalBlocked };
  });

  assert.equal(outcome.loaded, true);
  assert.equal(outcome.freeAnswer, null);
  assert.deepEqual(outcome.free, [[0, 0.7], [0.7, 0.3]]);
  // A locked neighbour keeps its ratio, so the shared edge cannot move.
  assert.equal(outcome.heldAnswer, null);
  assert.deepEqual(outcome.held, [[0, 0.5], [0.5, 0.5]]);
  // Compiling the solver needs 'wasm-unsafe-eval' and nothing more.
  assert.equal(outcome.evalBlocked, true);
}
