import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { fetchUpdateStatus, manifestUrl } from './check';
import { fakeShell, manifest, served, type Handler } from './test-shell';

afterEach(() => {
  setTransport();
  vi.useRealTimers();
});

const mac = { platform: 'macos', arch: 'aarch64' };
const win = { platform: 'windows', arch: 'x86_64' };
const release = (version: unknown) => ({ version });

describe('fetchUpdateStatus', () => {
  it('asks for the manifest without caching, with the connection time-out', async () => {
    expect(manifestUrl).toBe('https://updates.quiltbox.test/quiltbox/latest.json');
    const calls = fakeShell({ 'http.fetch': served(200, manifest({ aarch64: release('1.0.0'), x64: null })) });
    await expect(fetchUpdateStatus('1.0.0', mac)).resolves.toEqual({ kind: 'current' });
    expect(calls).toEqual([{
      cmd: 'http.fetch',
      args: {
        id: expect.any(Number), url: manifestUrl, method: 'GET',
        headers: { 'Cache-Control': 'no-cache' }, connectTimeout: 10000,
      },
    }]);
  });

  it.each([
    ['1.0', mac, 'The installed app version is invalid.'],
    ['', { platform: 'linux', arch: 'x86_64' }, 'The installed app version is invalid.'],
    ['1.0.0', { platform: 'linux', arch: 'x86_64' }, 'Updates are not available for linux.'],
    ['1.0.0', { platform: 'macOS', arch: 'aarch64' }, 'Updates are not available for macOS.'],
    ['1.0.0', { platform: 'macos', arch: 'arm' }, 'Updates are not available for arm.'],
    ['1.0.0', { platform: 'windows', arch: 'x86' }, 'Updates are not available for x86.'],
  ])('installed %j on %j fails before any request', async (installed, target, message) => {
    const calls = fakeShell({});
    await expect(fetchUpdateStatus(installed, target)).rejects.toThrow(new Error(message));
    expect(calls).toEqual([]);
  });

  // [what, installed, target, manifest text, status or failure message]
  const both = (entry: unknown) => ({ aarch64: entry, x64: entry });
  const cases: [string, string, typeof mac, string, object | string][] = [
    ['a numerically newer release', '1.2.0', mac, manifest({ aarch64: release('1.10.0'), x64: null }), { kind: 'available', version: '1.10.0' }],
    ['build metadata only', '1.2.0', mac, manifest(both(release('1.2.0+build.5'))), { kind: 'current' }],
    ['the release of an installed pre-release', '1.3.0-beta.2', mac, manifest(both(release('1.3.0'))), { kind: 'available', version: '1.3.0' }],
    ['a pre-release of the installed release', '1.3.0', mac, manifest(both(release('1.3.0-rc.1'))), { kind: 'current' }],
    ['an older release', '2.0.0', win, manifest(both(null), both(release('1.9.9'))), { kind: 'current' }],
    ['a leading v, kept as written', '1.0.0', mac, manifest(both(release(' v1.1.0 '))), { kind: 'available', version: ' v1.1.0 ' }],
    ['x86_64 reads the x64 entry', '1.0.0', win, manifest(both(null), { aarch64: null, x64: release('1.0.1') }), { kind: 'available', version: '1.0.1' }],
    ['aarch64 reads its own entry', '1.0.0', mac, manifest({ aarch64: release('1.0.1'), x64: release('9.0.0') }), { kind: 'available', version: '1.0.1' }],
    ['a null entry', '1.0.0', mac, manifest({ aarch64: null, x64: release('2.0.0') }), { kind: 'unavailable' }],
    ['other keys at every level', '1.0.0', mac,
      JSON.stringify({ notes: 1, architectures: { linux: 5, macos: { aarch64: { version: '1.1.0', url: 'x' }, x64: null, arm: 1 }, windows: {} } }),
      { kind: 'available', version: '1.1.0' }],
    ['a document that is a list', '1.0.0', mac, '[]', 'The update server returned invalid platform information.'],
    ['a document that is null', '1.0.0', mac, 'null', 'The update server returned invalid platform information.'],
    ['no architectures', '1.0.0', mac, '{"macos":{}}', 'The update server returned invalid platform information.'],
    ['architectures not an object', '1.0.0', mac, '{"architectures":[{},{}]}', 'The update server returned invalid platform information.'],
    ['macos without windows, on macOS', '1.0.0', mac,
      JSON.stringify({ architectures: { macos: both(release('2.0.0')) } }), 'The update server returned invalid platform information.'],
    ['windows without macos, on Windows', '1.0.0', win,
      JSON.stringify({ architectures: { windows: both(release('2.0.0')) } }), 'The update server returned invalid platform information.'],
    ['a platform that is null', '1.0.0', mac, manifest(null), 'The update server returned invalid architecture information.'],
    ['the aarch64 key missing', '1.0.0', mac, manifest({ x64: release('2.0.0') }), 'The update server returned invalid architecture information.'],
    ['the x64 key missing, on aarch64', '1.0.0', mac, manifest({ aarch64: release('2.0.0') }), 'The update server returned invalid architecture information.'],
    ['an entry of false', '1.0.0', mac, manifest({ aarch64: false, x64: null }), 'The update server returned an invalid version.'],
    ['an entry without a version', '1.0.0', mac, manifest({ aarch64: {}, x64: null }), 'The update server returned an invalid version.'],
    ['a version that is a number', '1.0.0', mac, manifest({ aarch64: release(2), x64: null }), 'The update server returned an invalid version.'],
    ['a version that is not valid', '1.0.0', mac, manifest({ aarch64: release('2.0'), x64: null }), 'The update server returned an invalid version.'],
    ['a version above the largest number', '1.0.0', mac, manifest({ aarch64: release('9007199254740992.0.0'), x64: null }), 'The update server returned an invalid version.'],
  ];
  it.each(cases)('%s', async (_what, installed, target, body, expected) => {
    fakeShell({ 'http.fetch': served(200, body) });
    const answer = fetchUpdateStatus(installed, target);
    if (typeof expected === 'string') await expect(answer).rejects.toThrow(new Error(expected));
    else await expect(answer).resolves.toEqual(expected);
  });

  it.each([200, 204, 299])('HTTP %i is a success', async (status) => {
    fakeShell({ 'http.fetch': served(status, manifest({ aarch64: release('9.0.0'), x64: null })) });
    await expect(fetchUpdateStatus('1.0.0', mac)).resolves.toEqual({ kind: 'available', version: '9.0.0' });
  });

  it.each([199, 300, 301, 302, 304, 307, 404, 500])('HTTP %i is a failed status, whatever the body', async (status) => {
    fakeShell({ 'http.fetch': served(status, manifest({ aarch64: release('9.0.0'), x64: null })) });
    await expect(fetchUpdateStatus('1.0.0', mac)).rejects.toThrow(new Error(`Update server returned HTTP ${status}.`));
  });

  it.each(['', '{"architectures":', 'not json'])('a body of %j fails with the JSON reader\'s message', async (body) => {
    let expected = '';
    try {
      JSON.parse(body);
    } catch (e) {
      expected = (e as Error).message;
    }
    fakeShell({ 'http.fetch': served(200, body) });
    await expect(fetchUpdateStatus('1.0.0', mac)).rejects.toThrow(new Error(expected));
  });

  it('passes the HTTP client\'s own failure on unchanged', async () => {
    fakeShell({ 'http.fetch': () => { throw new Error('Connection timed out after 10000 ms'); } });
    await expect(fetchUpdateStatus('1.0.0', mac)).rejects.toThrow(new Error('Connection timed out after 10000 ms'));
  });

  it('abandons the request 15 s after it started, and not before', async () => {
    vi.useFakeTimers();
    const pending = new Map<number, (reason: Error) => void>();
    const fetchNever: Handler = (args) => new Promise((_ok, fail) => pending.set(args.id as number, fail));
    const calls = fakeShell({
      'http.fetch': fetchNever,
      'http.abort': (args) => {
        pending.get(args.id as number)?.(new Error('Request cancelled'));
        return null;
      },
    });
    const answer = fetchUpdateStatus('1.0.0', win);
    answer.catch(() => {});
    await vi.advanceTimersByTimeAsync(14999);
    expect(calls.map((c) => c.cmd)).toEqual(['http.fetch']);
    await vi.advanceTimersByTimeAsync(1);
    await expect(answer).rejects.toThrow(new Error('Request cancelled'));
    expect(calls.map((c) => [c.cmd, c.args.id])).toEqual([['http.fetch', calls[0].args.id], ['http.abort', calls[0].args.id]]);
  });

  it('stops the limit when the answer arrives', async () => {
    vi.useFakeTimers();
    const calls = fakeShell({ 'http.fetch': served(200, manifest({ aarch64: null, x64: null })) });
    await expect(fetchUpdateStatus('1.0.0', mac)).resolves.toEqual({ kind: 'unavailable' });
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(20000);
    expect(calls.map((c) => c.cmd)).toEqual(['http.fetch']);
  });
});
