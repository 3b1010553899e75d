import { describe, expect, it } from 'vitest';
import type { Asset, Slot } from '../../layout';
import { freshEditor, settle } from './test-shell';
import { shortenedName } from './photos';
import { nextUnusedPhoto } from './slot-actions';

const asset = (id: string): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width: 4, height: 3 });
const slot = (assetId: string | null): Slot => ({ id: 's', assetId, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false });

describe('shortenedName', () => {
  it.each([
    ['a'.repeat(20), 20, 0],
    ['a'.repeat(21), 9, 12],
    ['b'.repeat(36), 24, 12],
    // Code points, not UTF-16 units: 21 emoji split 9 / 12.
    ['😀'.repeat(21), 9, 12],
  ])('%s keeps its last twelve characters whole', (name, head, tail) => {
    const shown = shortenedName(name);
    expect([[...shown.head].length, [...shown.tail].length]).toEqual([head, tail]);
    expect(shown.head + shown.tail).toBe(name);
  });
});

describe('nextUnusedPhoto', () => {
  const assets = ['a', 'b', 'c', 'd'].map(asset);
  it.each([
    ['next after b skips the used c', 'b', ['b', 'c'], 'next', 'd'],
    ['next wraps around from the last', 'd', ['d', 'b'], 'next', 'a'],
    ['previous wraps around from the first', 'a', ['a', 'd'], 'previous', 'c'],
    ['an empty slot starts at the first for next', null, ['a'], 'next', 'b'],
    ['an empty slot starts at the last for previous', null, [], 'previous', 'd'],
    ['a photo not in the project counts as none', 'zz', ['d'], 'previous', 'c'],
    ['nothing when every photo is used', 'a', ['a', 'b', 'c', 'd'], 'next', undefined],
  ] as const)('%s', (_name, current, used, direction, expected) => {
    expect(nextUnusedPhoto(assets, new Set(used), slot(current), direction)?.id).toBe(expected);
  });
});

describe('photo library actions', () => {
  it('asks before removing ticked photos, keeps used ones, and says how many were kept', async () => {
    const shell = { answers: {} as Record<string, (a: Record<string, unknown>) => unknown>, sent: [] as { cmd: string; args: Record<string, unknown> }[] };
    const { editor } = await freshEditor(shell);
    const photos = await import('./photos');
    editor.edit((p) => {
      p.assets = ['a', 'b', 'c'].map(asset);
      p.layouts[0].slots = [slot('b')];
    });
    await settle();
    editor.selectedAssetIds.value = ['a', 'b', 'c'];
    shell.answers['dialog.message'] = () => 'Yes';
    await editor.runBusy(photos.removeTicked);
    expect(shell.sent[0].args.message).toBe(
      'Remove 2 photos from this project? Files on disk will be kept. 1 selected photo is used in a layout and will be kept.',
    );
    expect(editor.project.value.assets.map((a) => a.id)).toEqual(['b']);
    expect(editor.selectedAssetIds.value).toEqual(['b']);
    expect(editor.status.value).toBe('Removed 2 photos from the project. Files were kept.');
    await editor.runBusy(photos.removeTicked);
    expect(editor.status.value).toBe('Selected photos are used in a layout and cannot be removed.');
  });

  it('imports into a never-saved project only after the save dialog, and a cancel imports nothing', async () => {
    const shell = { answers: {} as Record<string, (a: Record<string, unknown>) => unknown>, sent: [] as { cmd: string; args: Record<string, unknown> }[] };
    const { editor } = await freshEditor(shell);
    const photos = await import('./photos');
    shell.answers['dialog.save'] = () => null;
    await editor.runBusy(() => photos.importPhotos(['/x/a.jpg']));
    expect(shell.sent.map((s) => s.cmd)).toEqual(['dialog.save']);
  });

  it('reports the number of paths imported and ignores progress after the answer', async () => {
    const shell = { answers: {} as Record<string, (a: Record<string, unknown>) => unknown>, sent: [] as { cmd: string; args: Record<string, unknown> }[] };
    const { editor, bridge } = await freshEditor(shell);
    const photos = await import('./photos');
    editor.projectPath.value = '/p/p.quiltbox';
    const project = JSON.parse(editor.projectSnapshot.value);
    project.assets = [asset('a'), asset('b')];
    const host = (globalThis as unknown as { __qbHost: { channel(id: number, json: string): void } }).__qbHost;
    const labels: string[] = [];
    editor.operationProgress.subscribe((p) => { if (p) labels.push(p.label); });
    bridge.setTransport({
      post(message) {
        if (message.cmd === 'import_images') {
          const id = message.channels[0];
          host.channel(id, '{"completed":1,"total":3,"name":"a.jpg"}');
          setTimeout(() => host.channel(id, '{"completed":3,"total":3,"name":"late.jpg"}'), 0);
          return Promise.resolve(JSON.stringify(project));
        }
        return Promise.resolve(JSON.stringify({ file: 'p.png', url: 'data:x' }));
      },
    });
    await editor.runBusy(() => photos.importPhotos(['/x/a.jpg', '/x/b.jpg', '/x/a.jpg']));
    await settle();
    // a.jpg twice: two of the three are new.
    expect(editor.status.value).toBe('Imported 3 photos: 2 new, 1 already in the project.');
    expect(labels).toEqual(['Importing photos', 'Importing: a.jpg']);
    expect(editor.dirty.value).toBe(false);
    expect(editor.selectedAssetIds.value).toEqual(['a', 'b']);
    expect(editor.canUndo.value).toBe(true);
  });
});

describe('a batch with a file that cannot be imported', () => {
  it.each([
    ['Yes imports the others', 'Yes', ['/x/a.jpg', '/x/c.jpg'], 'Imported 2 photos.'],
    ['No keeps the project as it was', 'No', null, 'Unsupported image format.'],
  ])('%s', async (_what, answer, retried, shown) => {
    const shell = { answers: {} as Record<string, (a: Record<string, unknown>) => unknown>, sent: [] as { cmd: string; args: Record<string, unknown> }[] };
    const { editor, bridge } = await freshEditor(shell);
    const photos = await import('./photos');
    editor.projectPath.value = '/p/p.quiltbox';
    const host = (globalThis as unknown as { __qbHost: { channel(id: number, json: string): void } }).__qbHost;
    const calls: unknown[] = [];
    const asked: unknown[] = [];
    bridge.setTransport({
      post(message) {
        const args = JSON.parse(message.args) as Record<string, unknown>;
        if (message.cmd === 'dialog.message') {
          asked.push(args.message);
          return Promise.resolve(JSON.stringify(answer));
        }
        if (message.cmd === 'import_images') {
          calls.push(args.sources);
          const sources = args.sources as string[];
          if (sources.includes('/x/broken.jpg')) {
            host.channel(message.channels[0], '{"completed":1,"total":3,"name":"a.jpg"}');
            return Promise.reject(new Error('Unsupported image format.'));
          }
          const project = JSON.parse(editor.projectSnapshot.value);
          project.assets = [asset('a'), asset('c')];
          return Promise.resolve(JSON.stringify(project));
        }
        return Promise.resolve(JSON.stringify({ file: 'p.png', url: 'data:x' }));
      },
    });
    await editor.runBusy(() => photos.importPhotos(['/x/a.jpg', '/x/broken.jpg', '/x/c.jpg']));
    await settle();
    expect(asked).toEqual(['broken.jpg cannot be imported: Unsupported image format. Import the other 2 photos?']);
    expect(calls).toEqual(retried ? [['/x/a.jpg', '/x/broken.jpg', '/x/c.jpg'], retried] : [['/x/a.jpg', '/x/broken.jpg', '/x/c.jpg']]);
    expect(editor.status.value).toBe(shown);
    expect(editor.project.value.assets.length).toBe(retried ? 2 : 0);
  });
});
