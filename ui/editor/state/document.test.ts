import { describe, expect, it } from 'vitest';
import { freshEditor, settle } from './test-shell';

// What a caller might try on the published value, which its type forbids.
type Writable = { layouts: { name: string; slots: { zoom: number }[] }[]; assets: { name: string }[] };

const slot = (id: string, assetId: string | null, x: number, w: number) => ({
  id, assetId, x, y: 0, w, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false,
});
const asset = (id: string, width: number) => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width, height: width });

/** Two layouts of two slots; "small" prints soft in the first and sharp in the small second. */
async function editorWithPhotos() {
  const opened = await freshEditor();
  const { editor } = opened;
  editor.replaceProject({
    version: 1,
    assets: [asset('big', 6000), asset('small', 1000), asset('spare', 4000)],
    layouts: [
      { id: 'A', name: 'A', pieces: 200, widthCm: 40, heightCm: 20, borderMm: 0, borderColor: '#ffffff',
        slots: [slot('S1', 'big', 0, 0.5), slot('S2', 'small', 0.5, 0.5)] },
      { id: 'B', name: 'B', pieces: 0, widthCm: 8, heightCm: 4, borderMm: 0, borderColor: '#ffffff',
        slots: [slot('S1', 'big', 0, 0.5), slot('S2', 'small', 0.5, 0.5)] },
    ],
  });
  editor.resetHistory();
  editor.showLayout('A');
  await settle();
  return opened;
}

describe('the project value', () => {
  it.each([
    ['the project', (p: Writable) => { p.layouts = []; }],
    ['a layout', (p: Writable) => { p.layouts[0].name = 'renamed'; }],
    ['a slot', (p: Writable) => { p.layouts[0].slots[0].zoom = 2; }],
    ['a slot list', (p: Writable) => { p.layouts[0].slots.push(p.layouts[0].slots[0]); }],
    ['a photo', (p: Writable) => { p.assets[0].name = 'other.jpg'; }],
  ])('a write to %s outside edit throws and changes nothing', async (_, write) => {
    const { editor } = await editorWithPhotos();
    const before = editor.project.value;
    expect(() => write(before as unknown as Writable)).toThrow(TypeError);
    expect(editor.project.value).toBe(before);
    expect(editor.projectSnapshot.value).toBe(editor.snapshotOf(before));
  });

  it('a write to a published field does not compile either', async () => {
    const { editor } = await editorWithPhotos();
    const write = () => {
      // @ts-expect-error: the published value is read-only to the type checker
      editor.currentLayout.value.borderMm = 3;
    };
    expect(write).toThrow(TypeError);
    expect(editor.currentLayout.value.borderMm).toBe(0);
  });

  it('an edit publishes a new value that shares every record it did not touch', async () => {
    const { editor } = await editorWithPhotos();
    const before = editor.project.value;
    editor.edit((p) => { p.layouts[0].slots[1].zoom = 2; });
    const after = editor.project.value;
    expect(after).not.toBe(before);
    expect(after.assets).toBe(before.assets);
    expect(after.layouts[1]).toBe(before.layouts[1]);
    expect(after.layouts[0].slots[0]).toBe(before.layouts[0].slots[0]);
    expect(after.layouts[0].slots[1]).not.toBe(before.layouts[0].slots[1]);
    expect(before.layouts[0].slots[1].zoom).toBe(1);
  });

  it('an edit that changes nothing publishes nothing and records nothing', async () => {
    const { editor } = await editorWithPhotos();
    const before = editor.project.value;
    editor.edit((p) => p.layouts[0].name);
    await settle();
    expect(editor.project.value).toBe(before);
    expect(editor.canUndo.value).toBe(false);
  });
});

describe('what the panels read follows every edit', () => {
  it('Next unused: the selected photo and its print resolution are the new photo\'s', async () => {
    const { editor } = await editorWithPhotos();
    const { useUnusedPhoto } = await import('./slot-actions');
    editor.selectSlot('S2');
    expect(editor.selectedAsset.value?.name).toBe('small.jpg');
    useUnusedPhoto('next');
    expect(editor.selectedAsset.value?.name).toBe('spare.jpg');
    expect(editor.usedInLayout.value).toEqual(new Set(['big', 'spare']));
  });

  it('a slot made by Split right and filled by Next unused shows its photo', async () => {
    const { editor } = await editorWithPhotos();
    const { splitSelected, useUnusedPhoto } = await import('./slot-actions');
    editor.selectSlot('S1');
    splitSelected('right');
    const added = editor.selectedSlotId.value;
    expect(added).not.toBe('S1');
    expect(editor.selectedAsset.value).toBeNull();
    useUnusedPhoto('next');
    expect(editor.selectedSlot.value?.id).toBe(added);
    expect(editor.selectedAsset.value?.name).toBe('spare.jpg');
  });

  it('the print badges are the shown layout\'s after switching layouts', async () => {
    const { editor } = await editorWithPhotos();
    const { shownPrintMarks } = await import('./print-overlay');
    // "small" over 20 x 20 cm is 127 DPI; over 4 x 4 cm it prints at 635.
    expect(shownPrintMarks(2400, 1200).badges.map((b) => b.label)).toEqual(['127 DPI']);
    editor.showLayout('B');
    expect(shownPrintMarks(2400, 1200).badges).toEqual([]);
    editor.showLayout('A');
    expect(shownPrintMarks(2400, 1200).badges.map((b) => b.label)).toEqual(['127 DPI']);
  });
});
