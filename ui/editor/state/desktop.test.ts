import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshEditor, settle, type TestShell } from './test-shell';

const newShell = (): TestShell => ({
  answers: {
    'recovery.write': () => null,
    'recovery.discard': () => null,
    'recovery.find': () => null,
    'recent.add': () => null,
    'recent.list': () => [],
    'window.set_title': () => null,
  },
  sent: [],
});

const recoveryCalls = (shell: TestShell) =>
  shell.sent.filter((s) => s.cmd.startsWith('recovery.')).map((s) => [s.cmd, s.args.project ?? null]);

afterEach(() => {
  vi.useRealTimers();
});

describe('window title', () => {
  it.each([
    [null, false, 'Untitled project — QuiltBox'],
    [null, true, 'Untitled project • — QuiltBox'],
    ['/home/ann/Holiday/Holiday.quiltbox', false, 'Holiday.quiltbox — QuiltBox'],
    ['/home/ann/Holiday/Holiday.quiltbox', true, 'Holiday.quiltbox • — QuiltBox'],
  ])('%s, unsaved %s: %s', async (path, unsaved, title) => {
    await freshEditor();
    const { windowTitle } = await import('./desktop');
    expect(windowTitle(path, unsaved)).toBe(title);
  });

  it('follows the project and its unsaved changes through the shell, once per change', async () => {
    const shell = newShell();
    const { editor } = await freshEditor(shell);
    const { startDesktopSync } = await import('./desktop');
    const stop = startDesktopSync();
    editor.projectPath.value = '/p/Holiday.quiltbox';
    editor.edit((p) => { p.layouts[0].borderMm = 7; });
    editor.edit((p) => { p.layouts[0].borderMm = 8; });
    await settle();
    stop();
    expect(shell.sent.filter((s) => s.cmd === 'window.set_title').map((s) => s.args.title)).toEqual([
      'Untitled project — QuiltBox',
      'Holiday.quiltbox — QuiltBox',
      'Holiday.quiltbox • — QuiltBox',
    ]);
  });
});

describe('where file dialogs start', () => {
  it('in the folder last chosen for the same action, else the project\'s folder', async () => {
    const { editor } = await freshEditor();
    const { chosenIn, proposedPath, startFolder } = await import('./desktop');
    expect([startFolder('import'), proposedPath('export', 'Layout 1.png')]).toEqual([undefined, 'Layout 1.png']);
    editor.projectPath.value = '/home/ann/Holiday/Holiday.quiltbox';
    expect(startFolder('import')).toBe('/home/ann/Holiday');
    chosenIn('import', '/home/ann/Pictures/Summer/a.jpg');
    chosenIn('export', '/prints/out.png');
    expect([startFolder('import'), startFolder('open'), proposedPath('export', 'Front/Back.png')]).toEqual([
      '/home/ann/Pictures/Summer', '/home/ann/Holiday', '/prints/Front-Back.png',
    ]);
    chosenIn('save', '/x.quiltbox');
    expect(proposedPath('save', 'Untitled.quiltbox')).toBe('/Untitled.quiltbox');
  });
});

describe('recovery file', () => {
  it('is written a few seconds after the last edit, within ten seconds of steady editing, and removed once saved', async () => {
    vi.useFakeTimers();
    const shell = newShell();
    const { editor, files } = await freshEditor(shell);
    const { startRecoveryWriter } = await import('./desktop');
    const stop = startRecoveryWriter();
    editor.projectPath.value = '/p/p.quiltbox';
    for (let i = 0; i < 12; i++) {
      editor.edit((p) => { p.layouts[0].borderMm = 10 + i; });
      await vi.advanceTimersByTimeAsync(1000);
    }
    const writes = shell.sent.filter((s) => s.cmd === 'recovery.write');
    expect(writes.length).toBe(1);
    expect(writes[0].args.project).toBe('/p/p.quiltbox');
    expect(JSON.parse(writes[0].args.document as string).layouts[0].borderMm).toBe(19);
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.sent.filter((s) => s.cmd === 'recovery.write').length).toBe(2);

    shell.answers['save_project'] = () => null;
    await editor.runBusy(async () => { await files.saveProject(false); });
    await vi.advanceTimersByTimeAsync(20000);
    expect(recoveryCalls(shell).slice(2)).toEqual([['recovery.discard', '/p/p.quiltbox']]);
    stop();
  });

  it('goes when the user discards the changes or undoes back to the saved project', async () => {
    vi.useFakeTimers();
    const shell = newShell();
    shell.answers['dialog.message'] = () => 'Yes';
    const { editor, files } = await freshEditor(shell);
    const { startRecoveryWriter } = await import('./desktop');
    const stop = startRecoveryWriter();
    editor.edit((p) => { p.layouts[0].borderMm = 9; });
    await vi.advanceTimersByTimeAsync(3000);
    files.undoOrRedo('undo');
    await vi.advanceTimersByTimeAsync(3000);
    editor.edit((p) => { p.layouts[0].borderMm = 4; });
    await vi.advanceTimersByTimeAsync(3000);
    await editor.runBusy(files.newProject);
    await vi.advanceTimersByTimeAsync(3000);
    stop();
    expect(recoveryCalls(shell)).toEqual([
      ['recovery.write', null], ['recovery.discard', null], ['recovery.write', null], ['recovery.discard', null],
    ]);
  });

  it.each([
    ['other changes, answered Yes', 'changed', 'Yes', true, []],
    ['other changes, answered No', 'changed', 'No', false, [['recovery.discard', '/p/p.quiltbox']]],
    ['what the file holds already', 'same', null, false, [['recovery.discard', '/p/p.quiltbox']]],
    ['no project', 'broken', null, false, [['recovery.discard', '/p/p.quiltbox']]],
  ])('found on Open with %s', async (_what, kind, answer, recovered, after) => {
    const shell = newShell();
    const { editor, files } = await freshEditor(shell);
    const saved = JSON.parse(editor.projectSnapshot.value);
    const changed = structuredClone(saved);
    changed.layouts[0].name = 'Recovered';
    shell.answers['dialog.open'] = () => '/p/p.quiltbox';
    shell.answers['open_project'] = () => saved;
    shell.answers['recovery.find'] = () => ({
      document: kind === 'broken' ? '{"version":' : JSON.stringify(kind === 'same' ? saved : changed),
      written: Date.UTC(2026, 11, 30, 22, 15),
    });
    if (answer) shell.answers['dialog.message'] = () => answer;
    await editor.runBusy(files.openProjectFile);
    const asked = shell.sent.filter((s) => s.cmd === 'dialog.message');
    expect(asked.length).toBe(answer ? 1 : 0);
    if (answer) {
      expect(asked[0].args.message).toMatch(/^Recover unsaved changes from .*2026.*\?$/);
      expect(asked[0].args.buttons).toBe('YesNo');
    }
    expect(editor.currentLayout.value.name).toBe(recovered ? 'Recovered' : saved.layouts[0].name);
    expect(editor.dirty.value).toBe(recovered);
    expect(editor.status.value).toBe(recovered ? 'Recovered unsaved changes.' : 'Project opened.');
    expect(recoveryCalls(shell).slice(1)).toEqual(after);
    if (recovered) {
      // Undo goes back to what the file holds.
      files.undoOrRedo('undo');
      expect(editor.dirty.value).toBe(false);
    }
  });
});
