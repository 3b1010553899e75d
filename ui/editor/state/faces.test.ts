import { describe, expect, it } from 'vitest';
import type { Asset } from '../../layout';
import { freshEditor, settle, type TestShell } from './test-shell';

// A portrait on the square default layout: the centred crop shows rows 500 to
// 3500 of 4000, and the face near the top (rows 200 to 680) is cut.
const portrait: Asset = { id: 'a'.repeat(64), name: 'portrait.jpg', path: 'Media/portrait.jpg', width: 3000, height: 4000 };
const faceAtTop = { faces: [[0.4, 0.05, 0.2, 0.12]], salient: [0.3, 0.3, 0.33, 0.33] };

async function editorWithFaces(faces: unknown = faceAtTop) {
  const shell: TestShell = {
    answers: {
      preview_file: () => ({ file: 'p.png', url: 'data:image/png;base64,' }),
      image_faces: () => faces,
    },
    sent: [],
  };
  const got = await freshEditor(shell);
  const layoutActions = await import('./layout-actions');
  const slotActions = await import('./slot-actions');
  const files = await import('./files');
  const faceState = await import('./faces');
  got.editor.edit((p) => {
    p.assets = [portrait];
  });
  await settle();
  got.editor.selectedAssetIds.value = [portrait.id];
  const loadFaces = async () => {
    await got.editor.loadPreviews('/a/p.quiltbox', [portrait], { keepLoaded: true });
    for (let i = 0; i < 5; i++) await settle();
  };
  const slot = () => got.editor.currentLayout.value.slots[0];
  return { ...got, layoutActions, slotActions, files, faceState, loadFaces, slot };
}

describe('placed photos keep their faces in view', () => {
  it('Generate layout frames a photo whose faces are known', async () => {
    const { editor, layoutActions, faceState, loadFaces, slot } = await editorWithFaces();
    await loadFaces();
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    expect(slot().panX).toBe(0);
    expect(slot().panY).toBeLessThan(-0.5);
    const l = editor.currentLayout.value;
    expect(faceState.slotView(l, slot(), portrait, faceState.photoFaces.value.get(portrait.id)).cut).toBe(0);
  });

  it('faces that arrive later frame the photo within the step that placed it', async () => {
    const { editor, layoutActions, files, loadFaces, slot } = await editorWithFaces();
    const before = editor.projectSnapshot.value;
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    expect(slot().panY).toBe(0);
    await loadFaces();
    expect(slot().panY).toBeLessThan(-0.5);
    files.undoOrRedo('undo');
    await settle();
    expect(editor.projectSnapshot.value).toBe(before);
  });

  it('a photo the user panned before its faces arrived stays where the user put it', async () => {
    const { editor, layoutActions, slotActions, loadFaces, slot } = await editorWithFaces();
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    editor.selectSlot(slot().id);
    slotActions.setSlotValue('panY', 0.4);
    await settle();
    await loadFaces();
    expect(slot().panY).toBe(0.4);
  });

  it('Frame faces pans the selected slot as one step and says what it framed', async () => {
    const { editor, layoutActions, slotActions, files, loadFaces, slot } = await editorWithFaces();
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    editor.selectSlot(slot().id);
    slotActions.setSlotValue('panY', 0.4);
    await settle();
    await loadFaces();
    slotActions.frameSelectedFaces();
    await settle();
    expect(slot().panY).toBeLessThan(-0.5);
    expect(editor.status.value).toBe(slotActions.FRAMED_FACES);
    files.undoOrRedo('undo');
    await settle();
    expect(slot().panY).toBe(0.4);
  });

  it('without faces the salient region is framed, and the status says so', async () => {
    const { editor, layoutActions, slotActions, loadFaces, slot } = await editorWithFaces({ faces: [], salient: [0.3, 0.85, 0.3, 0.15] });
    await loadFaces();
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    expect(slot().panY).toBeGreaterThan(0.5);
    editor.selectSlot(slot().id);
    slotActions.frameSelectedFaces();
    expect(editor.status.value).toBe(slotActions.FRAMED_SALIENT);
  });

  it('a malformed answer leaves the photo without faces and its pan alone', async () => {
    const { editor, layoutActions, faceState, loadFaces, slot } = await editorWithFaces({ faces: [[0, 0, 2, 1]], salient: [0, 0, 1, 1] });
    await loadFaces();
    await editor.runBusy(layoutActions.generateLayout);
    await settle();
    expect(faceState.photoFaces.value.size).toBe(0);
    expect(slot().panY).toBe(0);
  });

  it('a photo dropped from the desktop onto a slot is framed when its faces arrive', async () => {
    const { editor, shell, slot } = await editorWithFaces();
    editor.projectPath.value = '/a/p.quiltbox';
    const target = { layoutId: editor.currentLayout.value.id, slotId: 'dropped' };
    shell.answers['import_images'] = (args) => {
      const p = args.project as { layouts: { slots: unknown[] }[] };
      p.layouts[0].slots = [{ id: 'dropped', assetId: portrait.id, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false }];
      return p;
    };
    const { importPhotos } = await import('./photos');
    await editor.runBusy(() => importPhotos(['/x/portrait.jpg'], target));
    for (let i = 0; i < 5; i++) await settle();
    expect(slot().id).toBe('dropped');
    expect(slot().panY).toBeLessThan(-0.5);
  });

  it.each([
    ['an untouched slot frames the photo Next unused brings', 0, 'framed'],
    ['a slot the user panned keeps its pan', 0.3, 0.3],
  ] as const)('%s', async (_name, panY, expected) => {
    const { editor, slotActions, loadFaces, slot } = await editorWithFaces();
    const other: Asset = { ...portrait, id: 'b'.repeat(64), name: 'other.jpg', path: 'Media/other.jpg' };
    editor.edit((p) => {
      p.assets = [other, portrait];
      p.layouts[0].slots = [{ id: 'S1', assetId: other.id, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY, locked: false }];
    });
    await settle();
    await loadFaces();
    editor.selectSlot(slot().id);
    slotActions.useUnusedPhoto('next');
    expect(slot().assetId).toBe(portrait.id);
    if (expected === 'framed') expect(slot().panY).toBeLessThan(-0.5);
    else expect(slot().panY).toBe(expected);
  });
});
