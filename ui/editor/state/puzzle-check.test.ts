import { describe, expect, it } from 'vitest';
import { freshEditor, settle, type TestShell } from './test-shell';

const result = { columns: 7, rows: 7, flat: [0, 1, 2, 3, 4, 5, 6], lookAlike: [10, 11, 12], flatShare: 7 / 49, lookAlikeShare: 3 / 49 };

async function checkedEditor() {
  const shell: TestShell = { answers: { puzzle_check: () => result }, sent: [] };
  const opened = await freshEditor(shell);
  const puzzle = await import('./puzzle-check');
  return { ...opened, puzzle, shell };
}

describe('the puzzle check of the shown layout', () => {
  it('sends the shown layout and shows the summary on the status line', async () => {
    const { editor, puzzle, shell } = await checkedEditor();
    await editor.runBusy(puzzle.checkShownLayout);
    const call = shell.sent.find((s) => s.cmd === 'puzzle_check')!;
    expect(Object.keys(call.args).sort()).toEqual(['layoutId', 'onProgress', 'path', 'project']);
    expect(call.args.layoutId).toBe(editor.currentLayout.value.id);
    expect(puzzle.shownPuzzleCheck.value).toEqual(result);
    expect(editor.status.value).toBe('Puzzle check: 14 % of pieces are nearly flat; 6 % look alike');
  });

  it('retires the result when the layout changes, and keeps it for edits elsewhere', async () => {
    const { editor, puzzle, layouts } = await checkedEditor();
    await editor.runBusy(puzzle.checkShownLayout);
    editor.edit((p) => { p.layouts[0].borderMm = 3; });
    await settle();
    expect(puzzle.shownPuzzleCheck.value).toBeNull();
    // Undoing the change brings the layout back as it was checked.
    editor.edit((p) => { p.layouts[0].borderMm = 2; });
    await settle();
    expect(puzzle.shownPuzzleCheck.value).toEqual(result);
    // Another layout shown has no result of its own.
    layouts.addLayout();
    expect(puzzle.shownPuzzleCheck.value).toBeNull();
  });

  it('shows the core\'s refusal unchanged and keeps no result', async () => {
    const shell: TestShell = { answers: { puzzle_check: () => { throw new Error('This layout has no photos to check'); } }, sent: [] };
    const { editor } = await freshEditor(shell);
    const puzzle = await import('./puzzle-check');
    await editor.runBusy(puzzle.checkShownLayout);
    expect(editor.status.value).toBe('This layout has no photos to check');
    expect(puzzle.shownPuzzleCheck.value).toBeNull();
  });
});
