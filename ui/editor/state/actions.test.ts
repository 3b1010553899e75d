import { describe, expect, it } from 'vitest';
import type { Asset } from '../../layout';
import { freshEditor, settle, type TestShell } from './test-shell';

const asset = (id: string): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width: 4, height: 3 });
const newShell = (): TestShell => ({ answers: {}, sent: [] });

describe('entered values snap to their bounds', () => {
  it.each([
    ['150', 100], ['-5', 0], ['', 0], ['2.5', 2.5],
  ])('Border (mm) %s stores %s', async (entry, stored) => {
    await freshEditor();
    const actions = await import('./layout-actions');
    const editor = await import('./selection');
    expect(actions.commitBorderMm(entry)).toBe(stored);
    expect(editor.currentLayout.value.borderMm).toBe(stored);
  });

  it.each([
    ['0', 1], ['1000', 600], ['72.6', 73], ['', 1],
  ])('DPI %s stores %s', async (entry, stored) => {
    await freshEditor();
    const { commitExportDpi } = await import('./export');
    const editor = await import('./activity');
    expect(commitExportDpi(entry)).toBe(stored);
    expect(editor.exportDpi.value).toBe(stored);
  });
});

describe('Generate layout', () => {
  it('lays out the ticked photos in project order and replaces slots only after asking', async () => {
    const shell = newShell();
    const { editor } = await freshEditor(shell);
    const { generateLayout } = await import('./layout-actions');
    await editor.runBusy(generateLayout);
    expect(editor.status.value).toBe('Select at least one photo.');
    editor.edit((p) => { p.assets = ['a', 'b', 'c'].map(asset); });
    await settle();
    editor.selectedAssetIds.value = ['c', 'a', 'b'];
    await editor.runBusy(generateLayout);
    await settle();
    expect(editor.currentLayout.value.slots.map((s) => s.assetId)).toEqual(['a', 'b', 'c']);
    expect(editor.status.value).toBe('Generated 3 photo slots.');
    shell.answers['dialog.message'] = () => 'No';
    editor.selectedAssetIds.value = ['a'];
    await editor.runBusy(generateLayout);
    expect(shell.sent.at(-1)?.args).toMatchObject({ message: 'Replace the current slots and their edits?', title: 'Generate layout' });
    expect(editor.currentLayout.value.slots.length).toBe(3);
  });
});

describe('Export', () => {
  it('saves a never-saved project first; cancelling that stops before the export dialog', async () => {
    const shell = newShell();
    const { editor } = await freshEditor(shell);
    const { exportShownLayout } = await import('./export');
    shell.answers['dialog.save'] = () => null;
    await editor.runBusy(() => exportShownLayout('png'));
    expect(shell.sent.map((s) => [s.cmd, s.args.title])).toEqual([['dialog.save', 'Save project']]);
  });

  it('lists what is wrong with the layout first; Cancel stops before the file dialog', async () => {
    const shell = newShell();
    const { editor } = await freshEditor(shell);
    const { exportShownLayout } = await import('./export');
    editor.projectPath.value = '/p/p.quiltbox';
    editor.edit((p) => { p.layouts[0].slots = [{ id: 's', assetId: null, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false }]; });
    shell.answers['dialog.message'] = () => 'Cancel';
    await editor.runBusy(() => exportShownLayout('png'));
    expect(shell.sent.map((s) => [s.cmd, s.args.message])).toEqual([
      ['dialog.message', 'Before exporting “Layout 1”:\n• 1 slot has no photo.'],
    ]);
  });

  it('offers the layout name as the file, shows progress until the answer and reports the path', async () => {
    const shell = newShell();
    const { editor, bridge } = await freshEditor(shell);
    const { exportShownLayout } = await import('./export');
    editor.projectPath.value = '/p/p.quiltbox';
    editor.edit((p) => { p.layouts[0].name = ''; });
    const host = (globalThis as unknown as { __qbHost: { channel(id: number, json: string): void } }).__qbHost;
    const shown: unknown[] = [];
    editor.operationProgress.subscribe((p) => shown.push(p));
    const sent: { cmd: string; args: Record<string, unknown> }[] = [];
    const asked: unknown[] = [];
    bridge.setTransport({
      post(message) {
        const args = JSON.parse(message.args) as Record<string, unknown>;
        // The layout has no slots: the check before the export asks first.
        if (message.cmd === 'dialog.message') {
          asked.push(args);
          return Promise.resolve(JSON.stringify('Export anyway'));
        }
        sent.push({ cmd: message.cmd, args });
        if (message.cmd === 'dialog.save') return Promise.resolve(JSON.stringify('/out/print.jpg'));
        const id = message.channels[0];
        host.channel(id, '{"phase":"rendering","completed":1500,"total":4000}');
        host.channel(id, '{"phase":"encoding"}');
        setTimeout(() => host.channel(id, '{"phase":"rendering","completed":4000,"total":4000}'), 0);
        return Promise.resolve('null');
      },
    });
    await editor.runBusy(() => exportShownLayout('jpg'));
    await settle();
    expect(asked).toEqual([{
      message: 'Before exporting “”:\n• 100 % of the puzzle is covered by no slot and prints as the border colour.',
      title: 'Export check', kind: 'warning', buttons: ['Export anyway', 'Cancel'],
    }]);
    // The dialog starts in the project's folder.
    expect(sent[0].args).toMatchObject({ title: 'Export JPG', defaultPath: '/p/.jpg', filters: [{ name: 'JPEG image', extensions: ['jpg'] }] });
    expect(sent[1]).toMatchObject({ cmd: 'export_layout', args: { path: '/p/p.quiltbox', output: '/out/print.jpg', dpi: 300 } });
    expect(shown.filter(Boolean)).toEqual([
      { label: 'Preparing export…' },
      { label: 'Rendering export', completed: 1500, total: 4000, detail: '1 / 4 slots' },
      { label: 'Encoding and saving export…' },
    ]);
    expect(editor.status.value).toBe('Exported /out/print.jpg');
    expect(editor.operationProgress.value).toBeNull();
  });

  it('"CMYK for print" asks PDF and TIFF exports for CMYK, and PNG and JPEG exports for nothing new', async () => {
    const shell = newShell();
    const { editor, bridge } = await freshEditor(shell);
    const { exportCmyk, exportShownLayout } = await import('./export');
    editor.projectPath.value = '/p/p.quiltbox';
    editor.edit((p) => { p.layouts[0].name = 'Club'; });
    const sent: { cmd: string; args: Record<string, unknown> }[] = [];
    bridge.setTransport({
      post(message) {
        const args = JSON.parse(message.args) as Record<string, unknown>;
        // The layout has no slots: the check before the export asks first.
        if (message.cmd === 'dialog.message') return Promise.resolve(JSON.stringify('Export anyway'));
        sent.push({ cmd: message.cmd, args });
        if (message.cmd === 'dialog.save') return Promise.resolve(JSON.stringify(`/out/print.${String(args.title).slice(7).toLowerCase()}`));
        return Promise.resolve('null');
      },
    });
    const cases = [
      { format: 'pdf', cmyk: true, title: 'Export PDF', filter: { name: 'PDF document', extensions: ['pdf'] }, sends: true },
      { format: 'tif', cmyk: true, title: 'Export TIFF', filter: { name: 'TIFF image', extensions: ['tif', 'tiff'] }, sends: true },
      { format: 'pdf', cmyk: false, title: 'Export PDF', filter: { name: 'PDF document', extensions: ['pdf'] }, sends: false },
      { format: 'png', cmyk: true, title: 'Export PNG', filter: { name: 'PNG image', extensions: ['png'] }, sends: false },
      { format: 'jpg', cmyk: true, title: 'Export JPG', filter: { name: 'JPEG image', extensions: ['jpg'] }, sends: false },
    ] as const;
    for (const c of cases) {
      sent.length = 0;
      exportCmyk.value = c.cmyk;
      await editor.runBusy(() => exportShownLayout(c.format));
      // The first dialog starts in the project's folder, later ones where the last export went.
      expect(sent[0].args).toMatchObject({ title: c.title, defaultPath: `${c === cases[0] ? '/p' : '/out'}/Club.${c.format}`, filters: [c.filter] });
      expect(sent[1].cmd).toBe('export_layout');
      expect('cmyk' in sent[1].args ? sent[1].args.cmyk : 'absent').toBe(c.sends ? true : 'absent');
      expect(editor.status.value).toBe(`Exported ${String(sent[1].args.output)}`);
    }
    exportCmyk.value = false;
  });
});
