// The first start: window size, the page and its policy, the bridge's
// answers and refusals, all through the real program and core.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';

export const name = 'window, content policy, bridge answers and refusals';

const host = 'updates.quiltbox.io';

// A server on another origin; with the policy in force the page never asks it for anything.
function foreignServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const type = req.url.endsWith('.css') ? 'text/css' : req.url.endsWith('.png') ? 'image/png' : 'text/javascript';
    res.writeHead(200, { 'content-type': type, 'access-control-allow-origin': '*' });
    res.end(type === 'text/javascript' ? 'window.__foreignRan = true;' : 'body { background: red; }');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, requests, origin: `http://127.0.0.1:${server.address().port}` })));
}

export default async function ({ app }) {
  // Window: 1440 × 900 of content, measured by the page and by the X server.
  assert.deepEqual(await app.execute(() => [window.innerWidth, window.innerHeight]), [1440, 900]);
  assert.deepEqual(await app.xWindowGeometry(), { width: 1440, height: 900 });
  assert.equal(await app.execute(() => document.title), 'QuiltBox');

  // It cannot be made smaller than 800 × 600.
  await app.setWindowRect({ width: 500, height: 400 });
  const small = await app.waitFor(() => window.innerWidth !== 1440 && [window.innerWidth, window.innerHeight]);
  assert.deepEqual(small, [800, 600]);
  await app.setWindowRect({ width: 1440, height: 900 });
  await app.waitFor(() => window.innerWidth === 1440 && window.innerHeight === 900);

  // The page runs inside the shell, which reports the program's version.
  assert.equal(await app.execute(() => window.__QB_DESKTOP__), true);
  assert.deepEqual(await app.invoke('app.version'), { ok: '1.0.0' });
  await app.waitFor(() => document.querySelector('.brand-name')?.textContent === 'QuiltBox');

  // Core commands through the bridge: an immediate answer, an unknown name,
  // a worker command's own message, and a channel handle the page never made.
  assert.deepEqual(await app.invoke('update_target'), { ok: { platform: 'linux', arch: 'x86_64' } });
  assert.deepEqual(await app.invoke('drag_positions_are_logical'), { ok: true });
  assert.deepEqual(await app.invoke('nope'), { error: 'Command nope not found', isError: true });
  assert.deepEqual(await app.invoke('open_project', { path: 7 }),
    { error: 'invalid args `path` for command `open_project`: invalid type: integer `7`, expected a string', isError: true });
  const forged = await app.invoke('import_images', {
    path: '/nowhere/a.quiltbox', project: { version: 1, assets: [], layouts: [] }, sources: [], onProgress: { __channel: 999 },
  });
  assert.equal(forged.error, 'invalid args `onProgress` for command `import_images`: expected a progress channel created for this call');

  // Policy: a data: image shows; foreign scripts, styles, images, inline
  // script and eval do not run and are never even requested.
  const foreign = await foreignServer();
  try {
    const outcome = await app.executeAsync(async (origin) => {
      const loaded = (el) => new Promise((r) => { el.onload = () => r('loaded'); el.onerror = () => r('blocked'); });
      const img = document.createElement('img');
      img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
      const imgDone = loaded(img);
      document.body.append(img);
      const script = document.createElement('script');
      script.src = `${origin}/x.js`;
      const scriptDone = loaded(script);
      document.body.append(script);
      const style = document.createElement('link');
      style.rel = 'stylesheet';
      style.href = `${origin}/x.css`;
      const styleDone = loaded(style);
      document.head.append(style);
      const far = document.createElement('img');
      far.src = `${origin}/x.png`;
      const farDone = loaded(far);
      document.body.append(far);
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.body.append(inline);
      let evalRan = false;
      try { evalRan = eval('true'); } catch { /* blocked */ }
      const result = {
        dataImage: await imgDone, width: img.naturalWidth,
        script: await scriptDone, style: await styleDone, foreignImage: await farDone,
        foreignRan: !!window.__foreignRan, inlineRan: !!window.__inlineRan, evalRan,
      };
      for (const el of [img, script, style, far, inline]) el.remove();
      return result;
    }, foreign.origin);
    assert.deepEqual(outcome, {
      dataImage: 'loaded', width: 2, script: 'blocked', style: 'blocked', foreignImage: 'blocked',
      foreignRan: false, inlineRan: false, evalRan: false,
    });
    assert.deepEqual(foreign.requests, []);
  } finally {
    foreign.server.close();
  }

  // HTTP only to the update manifest; the opener only to the download page.
  const refusedFetches = [
    'https://example.com/quiltbox/latest.json',
    `http://${host}/quiltbox/latest.json`,
    `https://${host}/quiltbox/other.json`,
    `https://${host}/quiltbox/latest.json?x=1`,
    `https://${host}/quiltbox/latest.json/`,
    `https://${host}/quiltbox/latest.json/../../etc`,
    `https://${host}:8443/quiltbox/latest.json`,
    `https://user@${host}/quiltbox/latest.json`,
    `https://${host}.example.com/quiltbox/latest.json`,
    `https://example.com#@${host}/quiltbox/latest.json`,
    `https://${host}/quiltbox/latest.json\u0000.example.com`,
    foreign.origin + '/quiltbox/latest.json',
  ];
  // A refusal's text ends at a NUL: the web view carries messages as C strings.
  const refusal = (url) => ({ error: `url not allowed on the configured scope: ${url.split('\u0000')[0]}`, isError: true });
  for (const url of refusedFetches) {
    assert.deepEqual(await app.invoke('http.fetch', { id: 1, url, method: 'GET', headers: {} }), refusal(url), url);
  }
  for (const url of [`https://${host}/quiltbox/latest.json`, `https://${host}/quiltbox\u0000`]) {
    assert.deepEqual(await app.invoke('opener.open_url', { url }), refusal(url), url);
  }
  // The manifest itself passes the scope and reaches the network (which this
  // machine does not have, or which refuses quickly): any answer but a refusal.
  const manifest = await app.invoke('http.fetch', {
    id: 2, url: `https://${host}/quiltbox/latest.json`, method: 'GET', headers: { 'Cache-Control': 'no-cache' }, connectTimeout: 3000,
  });
  assert.ok(!String(manifest.error ?? '').startsWith('url not allowed'), JSON.stringify(manifest));

  // The page cannot leave its origin or open windows: the bridge stays with it alone.
  await app.execute(() => { window.__stillHere = true; window.open('https://example.com/', '_blank'); location.href = 'https://example.com/'; });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await app.execute(() => [location.href, window.__stillHere]), ['qb://app/index.html', true]);
  const handles = await app.command('GET', '/window/handles');
  assert.equal(handles.length, 1);

  // Host services outside the permission set are refused by name.
  for (const service of ['window.set_size', 'fs.read_file', 'process.exit']) {
    assert.deepEqual(await app.invoke(service, {}), { error: `Command ${service} not allowed by ACL`, isError: true });
  }
}
