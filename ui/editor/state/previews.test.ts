import { describe, expect, it } from 'vitest';
import type { Asset } from '../../layout';
import { freshEditor, settle } from './test-shell';

const asset = (id: string): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width: 4, height: 3 });

// A shell whose preview_file answers wait until the test releases them.
async function heldPreviews() {
  const { editor, bridge } = await freshEditor();
  const previews = await import('./previews');
  const held: { args: Record<string, unknown>; answer: (text: string) => void; fail: (m: string) => void }[] = [];
  bridge.setTransport({
    post(message) {
      const args = JSON.parse(message.args) as Record<string, unknown>;
      return new Promise((resolve, reject) => held.push({
        args, answer: (t) => resolve(JSON.stringify({ file: 'p.png', url: t })), fail: (m) => reject(new Error(m)),
      }));
    },
  });
  return { editor, previews, held };
}

describe('loadPreviews', () => {
  it('drops the answers of a load that a newer one replaced, and shows none of its failures', async () => {
    const { editor, previews, held } = await heldPreviews();
    const oldLoad = previews.loadPreviews('/old/p.quiltbox', ['a', 'b'].map(asset));
    const newLoad = previews.loadPreviews('/new/p.quiltbox', ['c'].map(asset));
    await settle();
    editor.status.value = 'kept';
    for (const h of held) {
      if (h.args.path === '/old/p.quiltbox') h.fail('Cannot read old');
      else h.answer('data:new');
    }
    await Promise.all([oldLoad, newLoad]);
    expect([...editor.previews.value.keys()]).toEqual(['c']);
    expect(editor.status.value).toBe('kept');
    expect(editor.previewProgress.value).toBeNull();
  });

  it('asks once more with regenerate after a decoding failure, then lists what still failed', async () => {
    const { editor, previews, held } = await heldPreviews();
    previews.setPreviewDecoder(async (url) => {
      if (url === 'data:broken') throw new Error(previews.PREVIEW_UNDISPLAYABLE);
      return { image: { width: 1, height: 1 } as never, url };
    });
    const load = previews.loadPreviews('/p/p.quiltbox', ['a', 'b', 'c'].map(asset));
    const answer = async (id: string, text: string | Error) => {
      for (;;) {
        const i = held.findIndex((h) => h.args.relative === `Media/${id}.jpg`);
        if (i >= 0) {
          const [h] = held.splice(i, 1);
          if (text instanceof Error) h.fail(text.message);
          else h.answer(text);
          return h.args.regenerate;
        }
        await settle();
      }
    };
    expect(await answer('a', 'data:broken')).toBe(false);
    expect(await answer('a', 'data:good')).toBe(true);
    expect(await answer('b', 'data:broken')).toBe(false);
    expect(await answer('b', 'data:broken')).toBe(true);
    expect(await answer('c', new Error('Cannot read c'))).toBe(false);
    await load;
    expect([...editor.previews.value.keys()]).toEqual(['a']);
    expect(editor.previewsLoading.value.size).toBe(0);
    expect(editor.status.value).toBe(
      'Some photos could not be loaded:\nb.jpg: Error: Preview image could not be displayed\nc.jpg: Cannot read c',
    );
  });
});
