import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ORIENTATION_UPDATED, PUZZLE_SIZE_UPDATED, UNLOCKED_ALL } from '../../layout';
import { loadSolver } from '../../layout/solver';
import { freshEditor } from './test-shell';

beforeAll(() => loadSolver());
afterEach(() => vi.useRealTimers());

const TWO = '2 locked slots prevent this change. Unlock their aspect ratios.';
const ONE = '1 locked slot prevents this change. Unlock its aspect ratio.';

/** A fresh editor showing a 49 x 36 cm layout whose slots are locked as told. */
async function editorWith(locked: boolean[]) {
  const opened = await freshEditor();
  const { editor } = opened;
  editor.replaceProject({
    version: 1,
    assets: [],
    layouts: [{
      id: 'L', name: 'L', pieces: 100, widthCm: 49, heightCm: 36, borderMm: 0, borderColor: '#ffffff',
      slots: locked.map((l, i) => ({
        id: `s${i}`, assetId: null, x: i / locked.length, y: 0, w: 1 / locked.length, h: 1,
        rotation: 0, zoom: 1, panX: 0, panY: 0, locked: l,
      })),
    }],
  });
  editor.showLayout('L');
  const actions = await import('./layout-actions');
  const block = await import('./locked-block');
  return { ...opened, actions, block };
}

describe('the locked-slot block', () => {
  it('a refused shape change outlines the locked slots for 3 s; the warning stays', async () => {
    vi.useFakeTimers();
    const { editor, actions, block } = await editorWith([true, false, true]);
    actions.choosePieces(1000);
    expect([editor.currentLayout.value.pieces, editor.status.value]).toEqual([100, TWO]);
    expect([block.lockedWarning.value, block.lockedHighlight.value]).toEqual([TWO, ['s0', 's2']]);
    vi.advanceTimersByTime(2999);
    expect(block.lockedHighlight.value).toEqual(['s0', 's2']);
    vi.advanceTimersByTime(1);
    expect([block.lockedWarning.value, block.lockedHighlight.value]).toEqual([TWO, []]);
    actions.unlockAll();
    expect(block.lockedWarning.value).toBe('');
  });

  it('showing it again restarts the outline; one locked slot reads in the singular', async () => {
    vi.useFakeTimers();
    const { actions, block } = await editorWith([true, false]);
    actions.swapShownOrientation();
    const serial = block.lockedHighlightSerial.value;
    expect(block.lockedWarning.value).toBe(ONE);
    vi.advanceTimersByTime(2000);
    actions.swapShownOrientation();
    expect(block.lockedHighlightSerial.value).toBe(serial + 1);
    vi.advanceTimersByTime(2000);
    expect(block.lockedHighlight.value).toEqual(['s0']);
  });

  it.each([
    ['a highlighted slot', 's0', 'UNLOCK_THIS_SLOT'],
    ['another slot', 's1', 'SELECT_HIGHLIGHTED_SLOT'],
  ] as const)('selecting %s while the warning shows explains it and clears the warning', async (_, id, text) => {
    const { editor, actions, block } = await editorWith([true, false]);
    actions.choosePieces(1000);
    editor.selectSlot(id);
    expect(editor.status.value).toBe(block[text]);
    expect(block.lockedWarning.value).toBe('');
    editor.selectSlot(id);
    expect(editor.status.value).toBe(block[text]);
  });

  it.each([
    ['a preset of the same shape', (a: Actions) => a.choosePieces(200), PUZZLE_SIZE_UPDATED],
    ['"Custom"', (a: Actions) => a.choosePieces(0), TWO],
    ['a custom width', (a: Actions) => a.commitCustomDimension('heightCm', '36'), PUZZLE_SIZE_UPDATED],
    ['Unlock all slots', (a: Actions) => a.unlockAll(), UNLOCKED_ALL],
  ])('after a refusal, %s goes through, clears the warning and says so', async (_, change, status) => {
    const { editor, actions, block } = await editorWith([true, false, true]);
    actions.choosePieces(1000);
    change(actions);
    expect(block.lockedWarning.value).toBe('');
    expect(editor.status.value).toBe(status);
  });

  it('turning after a refusal, once the slot is unlocked, reports the update', async () => {
    const { editor, actions, block } = await editorWith([true]);
    actions.swapShownOrientation();
    expect(block.lockedWarning.value).toBe(ONE);
    editor.editShown((layout) => { layout.slots[0].locked = false; });
    actions.swapShownOrientation();
    expect([editor.status.value, block.lockedWarning.value]).toEqual([ORIENTATION_UPDATED, '']);
  });
});

type Actions = typeof import('./layout-actions');
