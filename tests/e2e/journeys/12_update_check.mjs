// The update check through the shell's real HTTP client against the local
// HTTPS stand-in for the update host: for the two platforms with releases,
// every kind of manifest answer; and for this build's own platform, the
// button's answer without any request.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { updateHost } from '../update_server.mjs';

export const name = 'update check: manifests for macOS and Windows over HTTPS, and this build\'s button';

const mac = { platform: 'macos', arch: 'aarch64' };
const win = { platform: 'windows', arch: 'x86_64' };

// A manifest whose every other entry offers 9.9.9, so reading the wrong entry
// shows; `entry` undefined leaves the target's own key out.
function manifestFor(target, entry) {
  const other = () => ({ version: '9.9.9' });
  const doc = { architectures: { macos: { aarch64: other(), x64: other() }, windows: { aarch64: other(), x64: other() } } };
  const [platform, key] = target === mac ? ['macos', 'aarch64'] : ['windows', 'x64'];
  if (entry === undefined) delete doc.architectures[platform][key];
  else doc.architectures[platform][key] = entry;
  return doc;
}

function serve(updateServer, status, body, headers = {}) {
  updateServer.handler = (req, res) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
}

// Runs the page's own check: {ok: status} or {error: message}, and how long it took.
function fetchStatus(app, installed, target) {
  return app.executeAsync((v, t) => {
    const started = performance.now();
    const took = () => Math.round(performance.now() - started);
    return globalThis.__qbUpdate.fetchUpdateStatus(v, t)
      .then((ok) => ({ ok, took: took() }), (e) => ({ error: e.message, took: took() }));
  }, installed, target);
}

async function click(app, selector) {
  const found = await app.command('POST', '/element', { using: 'css selector', value: selector });
  await app.command('POST', `/element/${Object.values(found)[0]}/click`, {});
}

export default async function ({ app, updateServer, buildDir }) {
  // The page hands the harness its update module as it hands over the bridge.
  await app.waitFor(() => !!globalThis.__qbUpdate, { timeout: 3000 }).catch(() => {
    throw new Error('the page does not expose its update module as globalThis.__qbUpdate (ui/editor/main.tsx)');
  });
  const installed = (await app.invoke('app.version')).ok;
  assert.equal(installed, '1.0.0');

  // [what, installed, target's entry (undefined: key missing), answer]
  const cases = [
    ['newer', installed, { version: '1.4.0' }, { ok: { kind: 'available', version: '1.4.0' } }],
    ['newer, numerically', '1.2.0', { version: 'v1.10.0' }, { ok: { kind: 'available', version: 'v1.10.0' } }],
    ['equal', installed, { version: '1.0.0' }, { ok: { kind: 'current' } }],
    ['equal but for build metadata', installed, { version: '1.0.0+build.7' }, { ok: { kind: 'current' } }],
    ['a pre-release of the installed release', installed, { version: '1.0.0-rc.1' }, { ok: { kind: 'current' } }],
    ['the release of an installed pre-release', '1.0.0-beta.2', { version: '1.0.0' }, { ok: { kind: 'available', version: '1.0.0' } }],
    ['a null entry', installed, null, { ok: { kind: 'unavailable' } }],
    ['the entry\'s key missing', installed, undefined, { error: 'The update server returned invalid architecture information.' }],
    ['an entry without a version', installed, { url: 'https://example.invalid' }, { error: 'The update server returned an invalid version.' }],
  ];
  for (const target of [mac, win]) {
    for (const [what, version, entry, expected] of cases) {
      updateServer.requests = [];
      serve(updateServer, 200, manifestFor(target, entry));
      const answer = await fetchStatus(app, version, target);
      delete answer.took;
      assert.deepEqual(answer, expected, `${target.platform}: ${what}`);
      assert.equal(updateServer.requests.length, 1, `${target.platform}: ${what}`);
      assert.equal(updateServer.requests[0].method, 'GET');
      assert.equal(updateServer.requests[0].url, '/quiltbox/latest.json');
      assert.equal(updateServer.requests[0].headers['cache-control'], 'no-cache');
    }
  }

  // Both platforms must be listed, whichever one runs.
  for (const [target, present] of [[mac, 'macos'], [win, 'windows']]) {
    serve(updateServer, 200, { architectures: { [present]: { aarch64: { version: '2.0.0' }, x64: { version: '2.0.0' } } } });
    assert.deepEqual(await fetchStatus(app, installed, target).then((a) => a.error),
      'The update server returned invalid platform information.');
  }

  // A redirect is answered, not followed.
  updateServer.requests = [];
  serve(updateServer, 302, '', { location: '/quiltbox/elsewhere.json' });
  assert.equal((await fetchStatus(app, installed, mac)).error, 'Update server returned HTTP 302.');
  serve(updateServer, 301, '', { location: `https://${updateHost}/quiltbox/latest.json?moved` });
  assert.equal((await fetchStatus(app, installed, win)).error, 'Update server returned HTTP 301.');
  assert.deepEqual(updateServer.requests.map((r) => r.url), ['/quiltbox/latest.json', '/quiltbox/latest.json']);

  // A server that answers only after 20 s: both checks give up at 15 s.
  const late = [];
  updateServer.handler = (req, res) => {
    late.push(setTimeout(() => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(manifestFor(mac, { version: '5.0.0' })));
    }, 20000));
  };
  const slow = await app.executeAsync((targets, v) => Promise.all(targets.map((t) => {
    const started = performance.now();
    return globalThis.__qbUpdate.fetchUpdateStatus(v, t)
      .then((ok) => ({ ok }), (e) => ({ error: e.message, took: performance.now() - started }));
  })), [mac, win], installed);
  for (const t of late) clearTimeout(t);
  for (const answer of slow) {
    assert.equal(answer.error, 'Request cancelled', JSON.stringify(answer));
    assert.ok(answer.took >= 14900 && answer.took < 18000, `gave up after ${answer.took} ms`);
  }

  // This build reports its own platform: the automatic check at start showed
  // nothing, and the button answers without asking the server.
  updateServer.requests = [];
  serve(updateServer, 200, manifestFor(mac, { version: '5.0.0' }));
  await app.waitFor(() => !globalThis.__qbUpdate.updateChecking.value);
  assert.equal(await app.execute(() => document.querySelector('.qb-update-notice')), null);
  await click(app, 'button[aria-label="Check for updates"]');
  const notice = await app.waitFor(() => document.querySelector('.qb-update-notice[role="status"]')?.textContent);
  assert.equal(notice, 'Update check failed: Updates are not available for linux.');
  await app.screenshot(join(buildDir, 'e2e', '12_update_failed.png'));
  assert.equal(await app.execute(() => document.querySelector('button[aria-label="Check for updates"]').disabled), false);
  assert.deepEqual(updateServer.requests, []);
  await click(app, 'button[aria-label="Dismiss update notice"]');
  await app.waitFor(() => !document.querySelector('.qb-update-notice'));

  // The notice of a newer release, as a check on macOS would leave it; its
  // Download opens the download page or says why it could not.
  await app.execute(() => {
    globalThis.__qbUpdate.updateNotice.value = { kind: 'available', text: 'QuiltBox 1.4.0 is available.' };
  });
  await app.screenshot(join(buildDir, 'e2e', '12_update_notice.png'));
  const opener = await app.invoke('opener.open_url', { url: `https://${updateHost}/quiltbox` });
  await click(app, '.qb-update-notice button.qb-update-download');
  if ('error' in opener) {
    const shown = await app.waitFor(() => document.querySelector('.qb-update-error')?.textContent);
    assert.equal(shown, `Cannot open download page: ${opener.error}`);
  } else {
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.execute(() => document.querySelector('.qb-update-error')), null);
  }
  assert.equal(await app.execute(() => document.querySelector('.qb-update-notice-text')?.textContent), 'QuiltBox 1.4.0 is available.');
}
