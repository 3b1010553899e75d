import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshEditor as openEditor, settle, type TestShell } from './test-shell';

let answers: TestShell['answers'];
let sent: TestShell['sent'];
const freshEditor = () => openEditor({ answers, sent });

function savedProject(extra: { assets?: unknown[]; layouts?: number } = {}) {
  const layouts = Array.from({ length: extra.layouts ?? 1 }, (_, i) => ({
    id: `L${i}`, name: `Layout ${i + 1}`, pieces: 49, widthCm: 18, heightCm: 18, borderMm: 2, borderColor: '#ffffff',
    slots: [{ id: `S${i}`, assetId: null, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false }],
  }));
  return { version: 1, assets: extra.assets ?? [], layouts };
}

beforeEach(() => {
  answers = {};
  sent = [];
});
afterEach(() => vi.useRealTimers());

describe('recording edits', () => {
  it('records one step per action, and changing a value back leaves the project clean', async () => {
    const { editor } = await freshEditor();
    expect([editor.canUndo.value, editor.canRedo.value, editor.dirty.value]).toEqual([false, false, false]);
    editor.edit((p) => { p.layouts[0].borderMm = 3; });
    await settle();
    expect(editor.dirty.value).toBe(true);
    editor.edit((p) => { p.layouts[0].borderMm = 2; });
    await settle();
    expect(editor.history.value.past.length).toBe(2);
    expect(editor.dirty.value).toBe(false);
  });

  it('makes all changes of one action one step', async () => {
    const { editor } = await freshEditor();
    editor.edit((p) => { p.layouts[0].borderMm = 3; });
    editor.edit((p) => { p.layouts[0].borderColor = '#000000'; });
    await settle();
    expect(editor.history.value.past.length).toBe(1);
  });
});

describe('undo and redo', () => {
  it('undoing Add layout while it is shown goes back to the first layout', async () => {
    const { editor, files, layouts } = await freshEditor();
    const first = editor.currentLayoutId.value;
    layouts.addLayout();
    await settle();
    expect(editor.project.value.layouts.map((l) => l.name)).toEqual(['Layout 1', 'Layout 2']);
    files.undoOrRedo('undo');
    expect(editor.currentLayoutId.value).toBe(first);
    expect(editor.status.value).toBe('Undone.');
    files.undoOrRedo('redo');
    expect(editor.project.value.layouts.length).toBe(2);
    expect(editor.status.value).toBe('Redone.');
  });

  it('undoing a layout deletion restores it but keeps the shown layout', async () => {
    const { editor, files, layouts } = await freshEditor();
    layouts.addLayout();
    await settle();
    answers['dialog.message'] = () => 'Yes';
    await editor.runBusy(layouts.deleteShownLayout);
    await settle();
    const shown = editor.currentLayoutId.value;
    files.undoOrRedo('undo');
    expect(editor.project.value.layouts.length).toBe(2);
    expect(editor.currentLayoutId.value).toBe(shown);
  });

  it('deselects a slot that undo removes and moves Slot properties to Layout settings', async () => {
    const { editor, files } = await freshEditor();
    editor.edit((p) => {
      p.layouts[0].slots.push({ id: 'A', assetId: null, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false });
    });
    await settle();
    editor.selectSlot('A');
    expect(editor.openSection.value).toBe('slot');
    files.undoOrRedo('undo');
    expect([editor.selectedSlotId.value, editor.openSection.value]).toEqual([null, 'layout']);
  });

  it('leaves the status alone when there is nothing to undo, and does nothing while busy', async () => {
    const { editor, files } = await freshEditor();
    editor.status.value = 'before';
    files.undoOrRedo('undo');
    expect(editor.status.value).toBe('before');
    editor.edit((p) => { p.layouts[0].borderMm = 3; });
    await settle();
    editor.busy.value = true;
    files.undoOrRedo('undo');
    expect(editor.project.value.layouts[0].borderMm).toBe(3);
  });
});

describe('file actions', () => {
  it('Save without a path asks for one; cancelling says nothing and stays unsaved', async () => {
    const { editor, files } = await freshEditor();
    editor.edit((p) => { p.layouts[0].borderMm = 4; });
    await settle();
    editor.status.value = 'before';
    answers['dialog.save'] = () => null;
    await editor.runBusy(async () => { await files.saveProject(); });
    expect(sent.map((s) => s.cmd)).toEqual(['dialog.save']);
    expect(sent[0].args).toMatchObject({ title: 'Save project', defaultPath: 'Untitled.quiltbox' });
    expect([editor.status.value, editor.dirty.value, editor.projectPath.value]).toEqual(['before', true, null]);
  });

  it.each([
    ['another name in the same folder', '/a/other.quiltbox', false, 'save_project_as', 'Project saved.'],
    ['another folder with no stranded photo', '/b/p.quiltbox', false, 'save_project_as', 'Project saved.'],
    ['another folder that strands an older photo', '/b/p.quiltbox', true, 'save_project_as',
      'Project saved. Undo history cleared because older photos were not copied.'],
    ['the same path', '/a/p.quiltbox', true, 'save_project', 'Project saved.'],
  ])('Save as to %s', async (_name, target, strand, command, message) => {
    const asset = { id: 'x'.repeat(64), name: 'a.jpg', path: 'Media/a.jpg', width: 4, height: 3 };
    answers['dialog.open'] = () => '/a/p.quiltbox';
    answers['open_project'] = () => savedProject({ assets: [asset] });
    answers['preview_file'] = () => ({ file: 'p.png', url: 'data:image/png;base64,' });
    const { editor, files } = await freshEditor();
    await editor.runBusy(files.openProjectFile);
    await settle();
    if (strand) editor.edit((p) => { p.assets = []; });
    else editor.edit((p) => { p.layouts[0].borderMm = 5; });
    await settle();
    answers['dialog.save'] = () => target;
    answers[command] = () => null;
    await editor.runBusy(async () => { await files.saveProject(true); });
    expect(sent.some((s) => s.cmd === command)).toBe(true);
    expect(editor.status.value).toBe(message);
    expect(editor.projectPath.value).toBe(target);
    expect(editor.dirty.value).toBe(false);
    expect(editor.canUndo.value).toBe(message === 'Project saved.');
  });

  it('Open of a project without layouts fails and keeps the previous project', async () => {
    answers['dialog.open'] = () => '/a/empty.quiltbox';
    answers['open_project'] = () => ({ version: 1, assets: [], layouts: [] });
    const { editor, files } = await freshEditor();
    const before = editor.projectSnapshot.value;
    await editor.runBusy(files.openProjectFile);
    expect(editor.status.value).toBe('Error: Project contains no layouts.');
    expect(editor.projectSnapshot.value).toBe(before);
    expect(editor.projectPath.value).toBeNull();
  });

  it('shows a core refusal unchanged and a malformed answer as the editor\'s own failure', async () => {
    answers['dialog.open'] = () => '/a/p.quiltbox';
    answers['open_project'] = () => { throw new Error('Invalid project: bad'); };
    const { editor, files } = await freshEditor();
    await editor.runBusy(files.openProjectFile);
    expect(editor.status.value).toBe('Invalid project: bad');
    answers['open_project'] = () => ({ version: 1, assets: 'no', layouts: [] });
    await editor.runBusy(files.openProjectFile);
    expect(editor.status.value).toMatch(/^Error: The core sent a malformed answer: open_project\.assets/);
  });

  it('Open selects every photo, makes the project clean and loads previews at most eight at a time', async () => {
    const assets = Array.from({ length: 12 }, (_, i) => ({
      id: i.toString(16).padStart(64, 'c'), name: `p${i}.jpg`, path: `Media/p${i}.jpg`, width: 4, height: 3,
    }));
    const { editor, files, bridge } = await freshEditor();
    let outstanding = 0;
    let most = 0;
    const pending: (() => void)[] = [];
    bridge.setTransport({
      post(message) {
        if (message.cmd === 'dialog.open') return Promise.resolve(JSON.stringify('/a/p.quiltbox'));
        if (message.cmd === 'open_project') return Promise.resolve(JSON.stringify(savedProject({ assets })));
        if (message.cmd.startsWith('recent.')) return Promise.resolve('[]');
        if (message.cmd === 'recovery.find') return Promise.resolve('null');
        // Faces are looked for beside the previews, in a queue of their own.
        if (message.cmd === 'image_faces') return Promise.reject(new Error('no faces'));
        outstanding++;
        most = Math.max(most, outstanding);
        return new Promise((resolve) => pending.push(() => { outstanding--; resolve(JSON.stringify({ file: 'p.png', url: 'data:x' })); }));
      },
    });
    await editor.runBusy(files.openProjectFile);
    expect(editor.selectedAssetIds.value).toEqual(assets.map((a) => a.id));
    expect([editor.dirty.value, editor.status.value]).toEqual([false, 'Project opened.']);
    while (pending.length > 0 || outstanding > 0) {
      pending.shift()?.();
      await settle();
    }
    expect(most).toBe(8);
    expect(editor.previews.value.size).toBe(12);
    expect(editor.previewProgress.value).toBeNull();
  });
});

describe('closing the window', () => {
  it.each([
    ['during a long action', true, false, undefined, true, 'Wait for the current operation to finish before closing.'],
    ['with unsaved changes, answered No', false, true, 'No', true, undefined],
    ['with unsaved changes, answered Yes', false, true, 'Yes', false, undefined],
    ['with nothing unsaved', false, false, undefined, false, undefined],
  ])('%s', async (_name, isBusy, isDirty, reply, keptOpen, message) => {
    const { editor, files } = await freshEditor();
    if (isDirty) {
      editor.edit((p) => { p.layouts[0].borderMm = 9; });
      await settle();
    }
    editor.busy.value = isBusy;
    if (reply) answers['dialog.message'] = () => reply;
    let kept = false;
    let closed = false;
    await files.handleCloseRequest(() => { kept = true; }, async () => { closed = true; });
    expect(kept && !closed).toBe(keptOpen);
    if (message) expect(editor.status.value).toBe(message);
    // The progress line covers the status text; the refusal shows beside it.
    expect(editor.progressNotice.value).toBe(message ?? null);
    if (reply) expect(sent[0].args).toMatchObject({ message: 'Discard unsaved changes?', title: 'Unsaved changes', kind: 'warning', buttons: 'YesNo' });
  });
});
