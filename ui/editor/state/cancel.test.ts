import { describe, expect, it } from 'vitest';
import type { Asset } from '../../layout';
import { freshEditor, settle } from './test-shell';

const asset = (id: string): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width: 4, height: 3 });

// The shell as the core answers: the long call waits until the page cancels
// it through its channel, then fails with the core's cancel message.
async function editorWithCancellableCall(cancelled: string) {
  const { editor, bridge } = await freshEditor();
  const sent: { cmd: string; args: Record<string, unknown>; channels: number[] }[] = [];
  let stop: (() => void) | null = null;
  bridge.setTransport({
    post(message) {
      const args = JSON.parse(message.args) as Record<string, unknown>;
      sent.push({ cmd: message.cmd, args, channels: message.channels });
      if (message.cmd === 'dialog.save') return Promise.resolve(JSON.stringify('/out/print.png'));
      // The check before an export finds the tiny photo; go on.
      if (message.cmd === 'dialog.message') return Promise.resolve(JSON.stringify('Export anyway'));
      if (message.cmd === 'call.cancel') {
        const call = sent.find((s) => s.channels.includes(args.channel as number));
        if (call && stop) stop();
        return Promise.resolve('null');
      }
      if (message.cmd === 'export_layout' || message.cmd === 'import_images' || message.cmd === 'puzzle_check') {
        return new Promise((_resolve, reject) => {
          stop = () => reject(new Error(cancelled));
        });
      }
      return Promise.resolve(JSON.stringify({ file: 'p.png', url: 'data:x' }));
    },
  });
  editor.projectPath.value = '/p/p.quiltbox';
  editor.edit((p) => {
    p.assets = [asset('a')];
    p.layouts[0].slots = [{ id: 's', assetId: 'a', x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false }];
  });
  editor.markSaved(editor.project.value);
  return { editor, sent };
}

// The flows load their modules first, which takes a while on a busy machine.
async function until(ready: () => boolean) {
  for (const end = Date.now() + 10000; !ready() && Date.now() < end; ) await settle();
  expect(ready()).toBe(true);
}

describe('Cancel beside the progress', () => {
  it.each([
    ['an export', 'export_layout', 'Export cancelled', async () => (await import('./export')).exportShownLayout('png')],
    // Three files: a cancelled batch is not a broken file to skip.
    ['an import', 'import_images', 'Import cancelled', async () => (await import('./photos')).importPhotos(['/x/a.jpg', '/x/b.jpg', '/x/c.jpg'])],
    ['a puzzle check', 'puzzle_check', 'Puzzle check cancelled', async () => (await import('./puzzle-check')).checkShownLayout()],
  ])('stops %s through its channel, once, and the editor goes on as before', async (_what, command, cancelled, action) => {
    const { editor, sent } = await editorWithCancellableCall(cancelled);
    const before = editor.projectSnapshot.value;
    const running = editor.runBusy(action);
    await until(() => editor.cancelOperation.value !== null);
    expect(editor.busy.value).toBe(true);
    const call = sent.find((s) => s.cmd === command)!;
    editor.cancelOperation.value!();
    editor.cancelOperation.value?.();
    expect(editor.cancelRequested.value).toBe(true);
    await running;
    const cancels = sent.filter((s) => s.cmd === 'call.cancel');
    expect(cancels.map((s) => s.args)).toEqual([{ channel: call.channels[0] }]);
    expect(editor.status.value).toBe(cancelled);
    expect(sent.filter((s) => String(s.args.message).includes('cannot be imported'))).toEqual([]);
    expect([editor.busy.value, editor.cancelOperation.value, editor.cancelRequested.value, editor.operationProgress.value]).toEqual([false, null, false, null]);
    expect(editor.projectSnapshot.value).toBe(before);
    expect(editor.dirty.value).toBe(false);
  });

  it('is not offered before the call is sent or once it has answered', async () => {
    const { editor, bridge } = await freshEditor();
    editor.projectPath.value = '/p/p.quiltbox';
    const offered: boolean[] = [];
    editor.cancelOperation.subscribe((c) => offered.push(c !== null));
    bridge.setTransport({
      post(message) {
        if (message.cmd === 'dialog.save') return Promise.resolve(JSON.stringify('/out/print.png'));
        if (message.cmd === 'dialog.message') return Promise.resolve(JSON.stringify('Export anyway'));
        return Promise.resolve('null');
      },
    });
    await editor.runBusy(async () => {
      const { exportShownLayout } = await import('./export');
      await exportShownLayout('png');
      expect(editor.cancelOperation.value).toBe(null);
    });
    expect(offered).toEqual([false, true, false]);
    expect(editor.status.value).toBe('Exported /out/print.png');
  });
});

describe('Escape while a long action runs', () => {
  it('first clears a selection, then cancels', async () => {
    const { editor, sent } = await editorWithCancellableCall('Export cancelled');
    const { onKeyDown } = await import('../shortcuts');
    (globalThis as Record<string, unknown>).document = { activeElement: null };
    const escape = () => onKeyDown({ key: 'Escape', code: 'Escape', preventDefault() {} } as unknown as KeyboardEvent);
    editor.selectedSlotId.value = 's';
    const running = editor.runBusy(async () => (await import('./export')).exportShownLayout('png'));
    await until(() => editor.cancelOperation.value !== null);
    escape();
    expect(editor.selectedSlotId.value).toBe(null);
    expect(sent.some((s) => s.cmd === 'call.cancel')).toBe(false);
    escape();
    await running;
    expect(sent.filter((s) => s.cmd === 'call.cancel').length).toBe(1);
    expect(editor.status.value).toBe('Export cancelled');
    delete (globalThis as Record<string, unknown>).document;
  });
});
