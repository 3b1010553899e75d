import { afterEach, describe, expect, it } from 'vitest';
import { Channel, appVersion, ask, httpGet, invoke, mainWindow, onCloseRequested, openDialog, recentProjects, recovery, setTransport, type BridgeMessage } from './bridge';

// A transport that holds each call until the test answers it, and the page
// hooks the shell calls, reached the way the shell reaches them.
interface Pending {
  message: BridgeMessage;
  resolve(text: unknown): void;
  reject(reason: unknown): void;
}

function fakeShell() {
  const calls: Pending[] = [];
  setTransport({
    post(message) {
      return new Promise((resolve, reject) => calls.push({ message, resolve, reject }));
    },
  });
  const host = (globalThis as unknown as { __qbHost: { channel(id: number, json: string): void; event(name: string, json: string): void } }).__qbHost;
  return { calls, host };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => setTransport());

describe('invoke', () => {
  it('sends the command with compact arguments and resolves with the decoded result', async () => {
    const { calls } = fakeShell();
    const answer = invoke('open_project', { path: '/p/a.quiltbox', dpi: 300 });
    expect(calls[0].message).toEqual({ cmd: 'open_project', args: '{"path":"/p/a.quiltbox","dpi":300}', channels: [] });
    calls[0].resolve('{"version":1,"assets":[]}');
    await expect(answer).resolves.toEqual({ version: 1, assets: [] });
  });

  it.each([
    ['an Error', new Error('Command nope not found')],
    ['a bare string', 'Command nope not found'],
  ])('rejects with exactly the shell\'s text when the refusal is %s', async (_kind, reason) => {
    const { calls } = fakeShell();
    const answer = invoke('nope');
    calls[0].reject(reason);
    await expect(answer).rejects.toThrow(new Error('Command nope not found'));
    await answer.catch((e: unknown) => expect(e).toBeInstanceOf(Error));
  });

  it('refuses an answer that is not JSON text', async () => {
    const { calls } = fakeShell();
    const answer = invoke('update_target');
    calls[0].resolve({ platform: 'linux' });
    await expect(answer).rejects.toThrow('not JSON text');
  });
});

describe('progress channels', () => {
  it('serialize as handles and deliver every message in order until the answer', async () => {
    const { calls, host } = fakeShell();
    const a = new Channel<{ completed: number }>();
    const b = new Channel<{ completed: number }>();
    const seenA: number[] = [];
    const seenB: number[] = [];
    a.onmessage = (m) => seenA.push(m.completed);
    b.onmessage = (m) => seenB.push(m.completed);

    const first = invoke('import_images', { onProgress: a, sources: ['x.jpg'] });
    const second = invoke('export_layout', { onProgress: b });
    expect(calls[0].message.args).toBe(`{"onProgress":{"__channel":${a.id}},"sources":["x.jpg"]}`);
    expect(calls[0].message.channels).toEqual([a.id]);
    expect(calls[1].message.channels).toEqual([b.id]);

    for (let i = 1; i <= 100; i++) {
      host.channel(a.id, `{"completed":${i}}`);
      if (i % 10 === 0) host.channel(b.id, `{"completed":${i}}`);
    }
    calls[0].resolve('null');
    await first;
    host.channel(a.id, '{"completed":101}');

    expect(seenA).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    expect(seenB).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90, 100]);

    calls[1].reject('Export task failed: boom');
    await expect(second).rejects.toThrow('Export task failed: boom');
    host.channel(b.id, '{"completed":110}');
    expect(seenB).toHaveLength(10);
  });
});

describe('host service wrappers', () => {
  it('ask answers true exactly for the Yes label', async () => {
    const { calls } = fakeShell();
    const yes = ask('Discard unsaved changes?', { title: 'Unsaved changes', kind: 'warning' });
    expect(calls[0].message).toMatchObject({ cmd: 'dialog.message' });
    expect(JSON.parse(calls[0].message.args)).toEqual({
      message: 'Discard unsaved changes?', title: 'Unsaved changes', kind: 'warning', buttons: 'YesNo',
    });
    calls[0].resolve('"Yes"');
    await expect(yes).resolves.toBe(true);
    const no = ask('Again?');
    calls[1].resolve('"No"');
    await expect(no).resolves.toBe(false);
  });

  it('a close request destroys the window once unless a handler prevents it', async () => {
    const { calls, host } = fakeShell();
    const subscribe = (handler: Parameters<typeof onCloseRequested>[0]) => {
      const stop = onCloseRequested(handler);
      calls.at(-1)!.resolve('null');
      return stop;
    };
    let keep = true;
    const stopGuard = await subscribe((e) => { if (keep) e.preventDefault(); });
    const stopOther = await subscribe(async () => {});
    expect(calls.map((c) => c.message.cmd)).toEqual(['event.listen', 'event.listen']);

    host.event('close-requested', '{}');
    await settle();
    expect(calls).toHaveLength(2);

    keep = false;
    host.event('close-requested', '{}');
    await settle();
    expect(calls.slice(2).map((c) => c.message.cmd)).toEqual(['window.destroy']);

    const stopping = Promise.all([stopGuard(), stopOther()]);
    for (const c of calls.slice(3)) c.resolve('null');
    await stopping;
    expect(calls.slice(3).map((c) => c.message.cmd)).toEqual(['event.unlisten', 'event.unlisten']);
  });
});

describe('desktop lists', () => {
  it.each([
    ['a list of projects', '[{"path":"/p/a.quiltbox","name":"a.quiltbox","modified":5}]', [{ path: '/p/a.quiltbox', name: 'a.quiltbox', modified: 5 }]],
    ['an empty list', '[]', []],
    ['an entry without a name', '[{"path":"/p/a.quiltbox","modified":5}]', 'wrong shape'],
    ['no list at all', '{"path":"/p/a.quiltbox"}', 'wrong shape'],
  ])('recent projects: %s', async (_what, answer, expected) => {
    const { calls } = fakeShell();
    const listed = recentProjects();
    expect(calls[0].message.cmd).toBe('recent.list');
    calls[0].resolve(answer);
    if (typeof expected === 'string') await expect(listed).rejects.toThrow(expected);
    else await expect(listed).resolves.toEqual(expected);
  });

  it.each([
    ['none', 'null', null],
    ['one', '{"document":"{}","written":7}', { document: '{}', written: 7 }],
    ['a document that is not text', '{"document":{},"written":7}', 'wrong shape'],
  ])('recovery file: %s', async (_what, answer, expected) => {
    const { calls } = fakeShell();
    const found = recovery.find('/p/a.quiltbox');
    expect(calls[0].message).toEqual({ cmd: 'recovery.find', args: '{"project":"/p/a.quiltbox"}', channels: [] });
    calls[0].resolve(answer);
    if (typeof expected === 'string') await expect(found).rejects.toThrow(expected);
    else await expect(found).resolves.toEqual(expected);
  });
});

describe('host service answers', () => {
  const monitor = { name: null, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
  it.each([
    ['a version as text', () => appVersion(), '"1.2.0"', '1.2.0'],
    ['a version as a number', () => appVersion(), '12', { malformed: 'app.version' }],
    ['a monitor', () => mainWindow.currentMonitor(), JSON.stringify(monitor), monitor],
    ['no monitor', () => mainWindow.currentMonitor(), 'null', null],
    ['a monitor without its scale', () => mainWindow.currentMonitor(), JSON.stringify({ ...monitor, scaleFactor: undefined }), { malformed: 'window.current_monitor' }],
    ['a theme of its own', () => mainWindow.theme(), '"sepia"', { malformed: 'window.theme' }],
    ['paths with one that is not text', () => openDialog({ multiple: true }), '["/a.jpg", 3]', { malformed: 'dialog.open' }],
    ['a response without a body', () => httpGet('https://example.org/'), '{"status":200,"statusText":"OK","headers":{}}', { malformed: 'http.fetch' }],
  ])('%s', async (_what, call, answer, expected) => {
    const { calls } = fakeShell();
    const asked = (call as () => Promise<unknown>)();
    calls[0].resolve(answer);
    if (expected !== null && typeof expected === 'object' && 'malformed' in expected) {
      await expect(asked).rejects.toThrow(`The desktop shell sent a malformed answer to ${expected.malformed}.`);
    } else {
      await expect(asked).resolves.toEqual(expected);
    }
  });
});
