import { afterEach, describe, expect, it } from 'vitest';
import { freshEditor, settle, type TestShell } from './state/test-shell';
import { chordAria, chordText, detectPlatform, shortcutsSheet, withKeys } from './keys-text';

// Just enough of the DOM for the focus rules: elements, their parents and types.
class FakeElement {
  parentElement: FakeElement | null = null;
  isContentEditable = false;
}
class FakeInput extends FakeElement {
  constructor(public type: string) {
    super();
  }
}
class FakeButton extends FakeElement {}
const g = globalThis as Record<string, unknown>;

function withDom(focus: FakeElement) {
  Object.assign(g, {
    Element: FakeElement,
    HTMLElement: FakeElement,
    HTMLInputElement: FakeInput,
    HTMLTextAreaElement: class extends FakeElement {},
    HTMLSelectElement: class extends FakeElement {},
    HTMLButtonElement: FakeButton,
    document: { activeElement: focus },
  });
}

afterEach(() => {
  for (const k of ['Element', 'HTMLElement', 'HTMLInputElement', 'HTMLTextAreaElement', 'HTMLSelectElement', 'HTMLButtonElement', 'document']) delete g[k];
});

function press(onKeyDown: (e: KeyboardEvent) => void, key: string, m: { ctrl?: boolean; shift?: boolean } = {}) {
  let prevented = false;
  onKeyDown({
    key, code: '', ctrlKey: !!m.ctrl, metaKey: false, altKey: false, shiftKey: !!m.shift, target: null,
    preventDefault: () => { prevented = true; },
  } as unknown as KeyboardEvent);
  return prevented;
}

const answering = (answers: TestShell['answers']): TestShell => ({
  answers: { 'recent.add': () => null, 'recent.list': () => [], ...answers },
  sent: [],
});

describe('page-wide keys', () => {
  it.each([
    // [keys, focus, what the shell is asked first, taken]
    ['Ctrl+S', 'text', 'dialog.save', true],
    ['Ctrl+Shift+S', 'text', 'dialog.save', true],
    ['Ctrl+O', 'text', 'dialog.open', true],
    ['Ctrl+E', 'body', 'dialog.save', true],
    ['Ctrl+E', 'text', null, false],
    ['F1', 'text', 'dialog.message', true],
    ['Ctrl+?', 'body', 'dialog.message', true],
  ] as const)('%s with the focus in %s', async (keys, focus, asked, taken) => {
    const shell = answering({ 'dialog.save': () => null, 'dialog.open': () => null, 'dialog.message': () => 'OK' });
    await freshEditor(shell);
    withDom(focus === 'text' ? new FakeInput('text') : new FakeElement());
    const { onKeyDown } = await import('./shortcuts');
    const parts = keys.split('+');
    const key = parts.at(-1)!;
    expect(press(onKeyDown, key.length === 1 ? (parts.includes('Shift') ? key : key.toLowerCase()) : key, {
      ctrl: parts.includes('Ctrl'), shift: parts.includes('Shift'),
    })).toBe(taken);
    await settle();
    expect(shell.sent[0]?.cmd ?? null).toBe(asked);
    if (asked === 'dialog.message') {
      expect(shell.sent[0].args).toMatchObject({ title: 'Keyboard shortcuts' });
      expect(shell.sent[0].args.message).toContain('Ctrl+S: Save\n');
    }
  });

  it.each([
    ['Delete', 'body', true],
    ['Backspace', 'button', true],
    ['Backspace', 'text', false],
  ] as const)('%s with the focus on %s deletes the selected slot after the button\'s question', async (key, focus, asks) => {
    const shell = answering({ 'dialog.message': () => 'Yes' });
    const { editor } = await freshEditor(shell);
    editor.edit((p) => {
      p.layouts[0].slots.push({ id: 's1', assetId: null, x: 0, y: 0, w: 1, h: 1, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false });
    });
    editor.selectedSlotId.value = 's1';
    withDom(focus === 'text' ? new FakeInput('number') : focus === 'button' ? new FakeButton() : new FakeElement());
    const { onKeyDown } = await import('./shortcuts');
    const { DELETE_SLOT_QUESTION } = await import('../layout');
    expect(press(onKeyDown, key)).toBe(asks);
    await settle();
    await settle();
    expect(shell.sent.map((s) => s.args.message)).toEqual(asks ? [DELETE_SLOT_QUESTION] : []);
    expect(editor.currentLayout.value.slots.length).toBe(asks ? 0 : 1);
  });

  it.each([
    ['with nothing unsaved', false, false, undefined, ['window.destroy']],
    ['with unsaved changes, answered Yes', true, false, 'Yes', ['dialog.message', 'window.destroy']],
    ['with unsaved changes, answered No', true, false, 'No', ['dialog.message']],
    ['during a long action', false, true, undefined, []],
  ])('Ctrl+Q closes the window through the close guard %s', async (_what, isDirty, isBusy, answer, sent) => {
    const shell = answering({ 'dialog.message': () => answer, 'window.destroy': () => null, 'recovery.discard': () => null });
    const { editor } = await freshEditor(shell);
    if (isDirty) editor.edit((p) => { p.layouts[0].borderMm = 9; });
    editor.busy.value = isBusy;
    withDom(new FakeInput('text'));
    const { onKeyDown } = await import('./shortcuts');
    expect(press(onKeyDown, 'q', { ctrl: true })).toBe(true);
    for (let i = 0; i < 5; i++) await settle();
    expect(shell.sent.map((s) => s.cmd).filter((c) => !c.startsWith('recovery.'))).toEqual(sent);
    if (isBusy) expect(editor.status.value).toBe('Wait for the current operation to finish before closing.');
  });
});

describe('key names', () => {
  it.each([
    ['Mod+Shift+S', 'other', 'Ctrl+Shift+S', 'Control+Shift+S'],
    ['Mod+Shift+S', 'mac', '⌘⇧S', 'Meta+Shift+S'],
    ['Alt', 'other', 'Alt', 'Alt'],
    ['Alt', 'mac', '⌥', 'Alt'],
    ['Delete', 'mac', 'Delete', 'Delete'],
  ] as const)('%s on %s reads %s', (chord, platform, text, aria) => {
    expect(chordText(chord, platform)).toBe(text);
    expect(chordAria(chord, platform)).toBe(aria);
  });

  it.each([
    [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, 'other'],
    [{ platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, 'mac'],
    [{ platform: 'iPad', userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)' }, 'other'],
    [undefined, 'other'],
  ] as const)('%o is %s', (nav, platform) => {
    expect(detectPlatform(nav)).toBe(platform);
  });

  it('tooltips and the sheet name Linux keys on Linux, macOS keys on macOS only', () => {
    expect(withKeys('Redo', ['Mod+Shift+Z', 'Mod+Y'], 'other')).toBe('Redo (Ctrl+Shift+Z or Ctrl+Y)');
    expect(shortcutsSheet('other')).not.toMatch(/[⌘⌥⇧]/);
    expect(shortcutsSheet('mac')).not.toMatch(/Ctrl/);
    expect(shortcutsSheet('other').split('\n')).toContain('F1 or Ctrl+?: This list');
  });
});
