import { describe, expect, it } from 'vitest';
import type { Asset, Slot } from '../../layout';
import { freshEditor, settle } from './test-shell';

const asset = (id: string): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width: 4, height: 3 });
const slot = (id: string, assetId: string): Slot => ({ id, assetId, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false });

describe('telling a missing photo from an unreadable one', () => {
  it.each([
    ['Missing media Media/a.jpg: No such file or directory', 'missing'],
    ['Cannot access Media folder: No such file or directory', 'missing'],
    ['Cannot access Media folder: Permission denied', 'unreadable'],
    ['Missing media Media/a.jpg: Permission denied', 'unreadable'],
    // Another photo's file is not this one's.
    ['Missing media Media/b.jpg: No such file or directory', 'unreadable'],
    ['Media is not a regular file: Media/a.jpg', 'unreadable'],
    ['Image dimensions have changed: Media/a.jpg', 'unreadable'],
    ['a.jpg: Cannot decode image: Not a JPEG file', 'unreadable'],
  ])('%s: %s', async (message, fault) => {
    const { previewFault } = await import('./previews');
    const { CoreFailure } = await import('../commands');
    expect(previewFault(asset('a'), new CoreFailure(message))).toBe(fault);
  });

  it('counts a preview the page cannot display as unreadable', async () => {
    const { previewFault, PREVIEW_UNDISPLAYABLE } = await import('./previews');
    expect(previewFault(asset('a'), new Error(PREVIEW_UNDISPLAYABLE))).toBe('unreadable');
  });
});

describe('Locate photo', () => {
  async function withMissingPhoto() {
    const shell = { answers: {} as Record<string, (a: Record<string, unknown>) => unknown>, sent: [] as { cmd: string; args: Record<string, unknown> }[] };
    const { editor } = await freshEditor(shell);
    const locate = await import('./locate');
    const desktop = await import('./desktop');
    let mediaBack = false;
    shell.answers.preview_file = (args) => {
      if (args.relative === 'Media/a.jpg' && !mediaBack) throw new Error('Missing media Media/a.jpg: No such file or directory');
      if (args.relative === 'Media/b.jpg') throw new Error('Image dimensions have changed: Media/b.jpg');
      return { file: `${String(args.relative)}.png`, url: `qb://${String(args.relative)}` };
    };
    editor.edit((p) => {
      p.assets = ['a', 'b'].map(asset);
      p.layouts[0].slots = [slot('s1', 'a'), slot('s2', 'b')];
    });
    editor.projectPath.value = '/p/p.quiltbox';
    editor.markSaved(editor.project.value);
    await editor.loadPreviews('/p/p.quiltbox', editor.project.value.assets);
    desktop.chosenIn('import', '/photos/2024/x.jpg');
    return { editor, locate, shell, putBack: () => { mediaBack = true; } };
  }

  it('is offered for a photo whose file is gone, not for one that cannot be read', async () => {
    const { editor, locate } = await withMissingPhoto();
    expect([...editor.previewFailed.value]).toEqual([['a', 'missing'], ['b', 'unreadable']]);
    editor.selectSlot('s1');
    expect(locate.selectedPhotoMissing.value?.id).toBe('a');
    editor.selectSlot('s2');
    expect(locate.selectedPhotoMissing.value).toBeNull();
  });

  it('puts the chosen original back, loads its preview again and changes nothing in the project', async () => {
    const { editor, locate, shell, putBack } = await withMissingPhoto();
    editor.selectSlot('s1');
    const before = editor.projectSnapshot.value;
    const past = editor.history.value.past.length;
    shell.answers['dialog.open'] = () => '/photos/found/a.jpg';
    shell.answers.locate_media = () => {
      putBack();
      return { copied: true };
    };
    shell.sent.length = 0;
    await editor.runBusy(locate.locateSelectedPhoto);
    const dialog = shell.sent.find((m) => m.cmd === 'dialog.open')!.args;
    expect(dialog.title).toBe('Locate photo');
    expect(dialog.defaultPath).toBe('/photos/2024');
    expect(dialog.multiple).toBeUndefined();
    expect((dialog.filters as { extensions: string[] }[])[0].extensions).toContain('jpg');
    const sent = shell.sent.find((m) => m.cmd === 'locate_media')!.args;
    expect(sent).toEqual({ path: '/p/p.quiltbox', project: JSON.parse(before), assetId: 'a', source: '/photos/found/a.jpg' });
    await settle();
    expect(editor.previews.value.has('a')).toBe(true);
    expect(editor.previewFailed.value.has('a')).toBe(false);
    expect(locate.selectedPhotoMissing.value).toBeNull();
    expect(editor.status.value).toBe('Found a.jpg: the photo is back in the project.');
    expect(editor.projectSnapshot.value).toBe(before);
    expect(editor.dirty.value).toBe(false);
    expect(editor.history.value.past.length).toBe(past);
  });

  it('shows the core\'s refusal of another photo and keeps the mark', async () => {
    const { editor, locate, shell } = await withMissingPhoto();
    editor.selectSlot('s1');
    shell.answers['dialog.open'] = () => '/photos/other.jpg';
    shell.answers.locate_media = () => {
      throw new Error('other.jpg is not the photo this slot used: its content differs.');
    };
    await editor.runBusy(locate.locateSelectedPhoto);
    expect(editor.status.value).toBe('other.jpg is not the photo this slot used: its content differs.');
    expect(locate.selectedPhotoMissing.value?.id).toBe('a');

    // Cancelling the dialog asks the core nothing.
    shell.answers['dialog.open'] = () => null;
    shell.sent.length = 0;
    await editor.runBusy(locate.locateSelectedPhoto);
    expect(shell.sent.map((m) => m.cmd)).toEqual(['dialog.open']);
  });
});
