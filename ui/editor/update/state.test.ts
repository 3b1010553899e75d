import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { desktopReady } from '../state/activity';
import {
  checkForUpdates, dismissUpdateNotice, openDownloadPage, updateChecking, updateError,
  updateNotice,
} from './state';
import { downloadPageUrl } from './check';
import { fakeShell, manifest, served, type Handler } from './test-shell';

let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  desktopReady.value = true;
  updateNotice.value = null;
  updateError.value = '';
  log = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setTransport();
  log.mockRestore();
});

const macShell = (fetch: Handler, version = '1.0.0') => fakeShell({
  'app.version': () => version,
  update_target: () => ({ platform: 'macos', arch: 'aarch64' }),
  'http.fetch': fetch,
});
const offering = (version: string | null) =>
  served(200, manifest({ aarch64: version === null ? null : { version }, x64: null }));
const earlier = { kind: 'info', text: 'an earlier notice' } as const;

describe('checkForUpdates', () => {
  // [what, automatic, the shell's manifest answer, the notice afterwards, lines logged]
  it.each([
    ['a newer release, asked', false, offering('1.1.0'), { kind: 'available', text: 'QuiltBox 1.1.0 is available.' }, 0],
    ['a newer release, automatic', true, offering('v1.1.0'), { kind: 'available', text: 'QuiltBox v1.1.0 is available.' }, 0],
    ['up to date, asked', false, offering('1.0.0'), { kind: 'info', text: 'QuiltBox 1.0.0 is up to date.' }, 0],
    ['up to date, automatic', true, offering('1.0.0'), earlier, 0],
    ['no release, asked', false, offering(null), { kind: 'info', text: 'No release is available for this platform yet.' }, 0],
    ['no release, automatic', true, offering(null), earlier, 0],
    ['a failure, asked', false, served(503, ''), { kind: 'error', text: 'Update check failed: Update server returned HTTP 503.' }, 1],
    ['a failure, automatic', true, served(503, ''), earlier, 1],
  ] as const)('%s', async (_what, automatic, fetch, notice, logged) => {
    updateNotice.value = earlier;
    macShell(fetch);
    await checkForUpdates(automatic);
    expect(updateNotice.value).toEqual(notice);
    expect(updateChecking.value).toBe(false);
    expect(log).toHaveBeenCalledTimes(logged);
  });

  it('writes every failure to the developer log, also when it shows nothing', async () => {
    macShell(served(302, ''));
    await checkForUpdates(true);
    await checkForUpdates(false);
    expect(log.mock.calls).toEqual([['Update check failed: Update server returned HTTP 302.'], ['Update check failed: Update server returned HTTP 302.']]);
    macShell(offering('2.0.0'));
    await checkForUpdates(false);
    expect(log).toHaveBeenCalledTimes(2);
  });

  it('names the installed version as the shell gave it', async () => {
    macShell(offering('1.0.0'), ' v1.0.0');
    await checkForUpdates(false);
    expect(updateNotice.value).toEqual({ kind: 'info', text: 'QuiltBox  v1.0.0 is up to date.' });
  });

  it('on this build\'s own platform answers that updates are not available, without a request', async () => {
    const calls = fakeShell({ 'app.version': () => '1.0.0', update_target: () => ({ platform: 'linux', arch: 'x86_64' }) });
    await checkForUpdates(false);
    expect(updateNotice.value).toEqual({ kind: 'error', text: 'Update check failed: Updates are not available for linux.' });
    expect(calls.map((c) => c.cmd).sort()).toEqual(['app.version', 'update_target']);
  });

  it('reports a refused question to the shell like any other failure', async () => {
    fakeShell({ 'app.version': () => '1.0.0' });
    await checkForUpdates(false);
    expect(updateNotice.value).toEqual({ kind: 'error', text: 'Update check failed: Command update_target not allowed by ACL' });
  });

  it('runs one check at a time: a second press while one runs sends nothing', async () => {
    let answer!: () => void;
    const calls = macShell(() => new Promise((ok) => {
      answer = () => ok({ status: 200, statusText: '', headers: {}, body: manifest({ aarch64: { version: '1.2.0' }, x64: null }) });
    }));
    const first = checkForUpdates(false);
    expect(updateChecking.value).toBe(true);
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'http.fetch')).toBe(true));
    await checkForUpdates(false);
    await checkForUpdates(true);
    answer();
    await first;
    expect(calls.filter((c) => c.cmd === 'http.fetch')).toHaveLength(1);
    expect(updateChecking.value).toBe(false);
    expect(updateNotice.value?.text).toBe('QuiltBox 1.2.0 is available.');
  });

  it('shows nothing when the page was torn down before the check completed', async () => {
    let answer!: () => void;
    macShell(() => new Promise((ok) => { answer = () => ok({ status: 200, statusText: '', headers: {}, body: manifest({ aarch64: { version: '3.0.0' }, x64: null }) }); }));
    const check = checkForUpdates(false);
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    desktopReady.value = false;
    answer();
    await check;
    expect(updateNotice.value).toBeNull();
    expect(updateChecking.value).toBe(false);

    macShell(served(500, ''));
    await checkForUpdates(false);
    expect(updateNotice.value).toBeNull();
    expect(log).toHaveBeenCalledWith('Update check failed: Update server returned HTTP 500.');
  });

  it('clears the download failure when it completes', async () => {
    updateError.value = 'Cannot open download page: no browser';
    macShell(offering('1.0.0'));
    await checkForUpdates(false);
    expect(updateError.value).toBe('');
  });
});

describe('the notice\'s buttons', () => {
  it('Download opens the download page; a failure shows under the notice, which stays', async () => {
    const notice = { kind: 'available', text: 'QuiltBox 1.1.0 is available.' } as const;
    updateNotice.value = notice;
    let refuse = true;
    const calls = fakeShell({
      'opener.open_url': () => {
        if (refuse) throw new Error('No application is registered for https');
        return null;
      },
    });
    await openDownloadPage();
    expect(updateError.value).toBe('Cannot open download page: No application is registered for https');
    expect(updateNotice.value).toEqual(notice);
    refuse = false;
    await openDownloadPage();
    expect(updateError.value).toBe('');
    expect(calls).toEqual([
      { cmd: 'opener.open_url', args: { url: downloadPageUrl } },
      { cmd: 'opener.open_url', args: { url: downloadPageUrl } },
    ]);
    expect(downloadPageUrl).toBe('https://updates.quiltbox.test/quiltbox');
  });

  it('Dismiss removes the notice and the download failure', () => {
    updateNotice.value = { kind: 'available', text: 'QuiltBox 1.1.0 is available.' };
    updateError.value = 'Cannot open download page: no browser';
    dismissUpdateNotice();
    expect(updateNotice.value).toBeNull();
    expect(updateError.value).toBe('');
  });
});
