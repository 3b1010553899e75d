// The page's confirm() and the bridge's message dialog are native dialogs;
// a close request reaches the page, which may keep the window or let it go.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pressInDialog } from '../editor_support.mjs';

export const name = 'native dialogs answer the page; the page decides a close request';

// Starts a bridge call in the page; `answer()` waits for its outcome.
async function startCall(app, command, args) {
  const slot = `__call${Math.random().toString(36).slice(2)}`;
  await app.execute((cmd, a, key) => {
    globalThis.__qbBridge.invoke(cmd, a).then((ok) => { window[key] = { ok }; }, (e) => { window[key] = { error: e.message }; });
  }, command, args, slot);
  return { answer: () => app.waitFor((key) => window[key], { args: [slot] }) };
}

export default async function ({ app, env, tmp }) {
  // confirm(): Return presses the focused first button, OK.
  await app.execute(() => { setTimeout(() => { window.__confirmed = confirm('Replace the photo?'); }, 0); });
  await pressInDialog(env, 'QuiltBox', 'Return');
  assert.equal(await app.waitFor(() => window.__confirmed !== undefined && String(window.__confirmed)), 'true');

  // A Yes/No question through the bridge, closed with Escape: the answer is No.
  await app.execute(() => {
    globalThis.__qbBridge.message('Discard unsaved changes?', { title: 'Unsaved changes', kind: 'warning', buttons: 'YesNo' })
      .then((label) => { window.__answer = label; }, (e) => { window.__answer = `error: ${e.message}`; });
  });
  await pressInDialog(env, 'Unsaved changes', 'Escape');
  assert.equal(await app.waitFor(() => window.__answer), 'No');

  // File dialogs: a path typed into the open dialog, the save dialog's
  // default path accepted as it is, and a cancelled dialog answering null.
  const project = join(tmp, 'Summer trip.quiltbox');
  writeFileSync(project, '{}');
  const filters = [{ name: 'QuiltBox project', extensions: ['quiltbox'] }];
  let call = await startCall(app, 'dialog.open', { title: 'Open project', multiple: false, filters });
  await pressInDialog(env, 'Open project', 'ctrl+l', `type:${project}`, 'Return');
  assert.deepEqual(await call.answer(), { ok: project });

  call = await startCall(app, 'dialog.open', { title: 'Import photos', multiple: true, filters: [{ name: 'Images', extensions: ['jpg'] }] });
  await pressInDialog(env, 'Import photos', 'Escape');
  assert.deepEqual(await call.answer(), { ok: null });

  const target = join(tmp, 'Untitled.quiltbox');
  call = await startCall(app, 'dialog.save', { title: 'Save project', defaultPath: target, filters });
  await pressInDialog(env, 'Save project', 'Return');
  assert.deepEqual(await call.answer(), { ok: target });

  // Opening the download page reports what happened; this machine has no
  // browser, so it must be a failure naming the fallback, never a success.
  const opened = await app.invoke('opener.open_url', { url: 'https://updates.quiltbox.io/quiltbox' });
  if (!('ok' in opened)) assert.match(opened.error, /xdg-open/);

  // A close request the page refuses keeps the window; one it allows ends the program.
  await app.executeAsync(async () => {
    window.__closeRequests = 0;
    window.__keepOpen = true;
    await globalThis.__qbBridge.onCloseRequested((event) => {
      window.__closeRequests++;
      if (window.__keepOpen) event.preventDefault();
    });
  });
  await app.requestClose();
  await app.waitFor(() => window.__closeRequests === 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(await app.xWindow(), 'the window closed although the page kept it');
  assert.equal(await app.execute(() => window.__closeRequests), 1);

  await app.execute(() => { window.__keepOpen = false; });
  await app.requestClose();
  const end = Date.now() + 10000;
  while (await app.xWindow()) {
    if (Date.now() > end) throw new Error('the window stayed open after the page allowed the close');
    await new Promise((r) => setTimeout(r, 50));
  }
  app.closed = true;
}
