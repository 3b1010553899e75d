// What the desktop keeps for the program: the window title the task list
// shows, the freedesktop list of recently used files that the file manager
// reads too, and the recovery files of unsaved changes under the user's
// state folder.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { until } from '../editor_support.mjs';

export const name = 'window title, recently used projects and recovery files through the shell';

const run = promisify(execFile);

export default async function ({ app, tmp, env }) {
  // Answers {ok} or {error} without the driver's flag.
  const call = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    delete answer.isError;
    return answer;
  };

  // ---- title, as the window manager reads it
  const windowName = async () => {
    const id = await app.xWindow();
    return (await run('xdotool', ['getwindowname', id], { env })).stdout.replace(/\n$/, '');
  };
  assert.deepEqual(await call('window.set_title', { title: 'Holiday.quiltbox • — QuiltBox' }), { ok: null });
  assert.equal(await windowName(), 'Holiday.quiltbox • — QuiltBox');
  assert.deepEqual(await call('window.title'), { ok: 'Holiday.quiltbox • — QuiltBox' });
  // A line break would draw as a box in a title bar.
  await call('window.set_title', { title: 'Two\nlines — QuiltBox' });
  assert.equal(await windowName(), 'Two lines — QuiltBox');
  const titleRefusal = 'invalid args `title` for command `window.set_title`: expected a non-empty title of at most 1024 bytes of text';
  for (const title of ['', 'x'.repeat(1025)]) {
    assert.deepEqual(await call('window.set_title', { title }), { error: titleRefusal });
  }
  assert.equal(await windowName(), 'Two lines — QuiltBox');
  await call('window.set_title', { title: 'QuiltBox' });

  // ---- recently used projects, in the list every program shares
  const folder = join(tmp, 'Holiday photos');
  mkdirSync(folder);
  const older = join(folder, 'Older.quiltbox');
  const holiday = join(folder, 'Holiday & friends.quiltbox');
  writeFileSync(older, '{}');
  writeFileSync(holiday, '{}');
  assert.deepEqual(await call('recent.add', { path: older }), { ok: null });
  // The list keeps seconds; the later addition must be the later second.
  await new Promise((r) => setTimeout(r, 1100));
  assert.deepEqual(await call('recent.add', { path: holiday }), { ok: null });
  const xbel = join(env.XDG_DATA_HOME, 'recently-used.xbel');
  // Written at once, not a moment later: a program closed right after a save leaves it complete.
  const listed = readFileSync(xbel, 'utf8');
  for (const path of [older, holiday]) {
    const href = pathToFileURL(path).href.replaceAll('&', '&amp;');
    assert.ok(listed.includes(`href="${href}"`), `${href} not in ${listed}`);
  }
  assert.match(listed, /application\/x-quiltbox\+json/);
  assert.match(listed, /exec="(&apos;|')?quiltbox %f/);

  const recent = (await call('recent.list')).ok;
  assert.deepEqual(recent.map((r) => [r.path, r.name]), [
    [holiday, 'Holiday & friends.quiltbox'],
    [older, 'Older.quiltbox'],
  ]);
  assert.ok(recent.every((r) => Number.isInteger(r.modified) && Math.abs(r.modified - Date.now()) < 60_000));

  // Only project files that exist, named absolutely, go on the user's list.
  const photo = join(folder, 'photo.jpg');
  writeFileSync(photo, 'x');
  const pathRefusal = 'invalid args `path` for command `recent.add`: ';
  for (const [path, why] of [
    ['relative.quiltbox', 'expected the absolute path of a .quiltbox file'],
    [photo, 'expected the absolute path of a .quiltbox file'],
    [join(folder, 'Gone.quiltbox'), `no project file at ${JSON.stringify(join(folder, 'Gone.quiltbox'))}`],
    [folder + '.quiltbox', `no project file at ${JSON.stringify(folder + '.quiltbox')}`],
  ]) {
    assert.deepEqual(await call('recent.add', { path }), { error: pathRefusal + why }, path);
  }
  // A project deleted since is no longer offered.
  rmSync(older);
  assert.deepEqual((await call('recent.list')).ok.map((r) => r.path), [holiday]);

  // ---- recovery files
  const recoveryDir = join(env.XDG_STATE_HOME, 'quiltbox', 'recovery');
  const big = JSON.stringify({ note: 'é'.repeat(1 << 20) });  // 2 MiB of text: more than other services take
  assert.deepEqual(await call('recovery.write', { project: null, document: big }), { ok: null });
  assert.deepEqual(await call('recovery.write', { project: holiday, document: '{"edited":true}' }), { ok: null });
  assert.deepEqual(readdirSync(recoveryDir).length, 2);
  const untitled = (await call('recovery.find', { project: null })).ok;
  assert.equal(untitled.document, big);
  assert.ok(Math.abs(untitled.written - Date.now()) < 60_000);
  assert.equal((await call('recovery.find', { project: holiday })).ok.document, '{"edited":true}');
  // Saving the project after the recovery was written makes it stale.
  await new Promise((r) => setTimeout(r, 20));
  writeFileSync(holiday, '{"saved":true}');
  assert.deepEqual(await call('recovery.find', { project: holiday }), { ok: null });
  assert.equal(readFileSync(holiday, 'utf8'), '{"saved":true}');
  assert.deepEqual(await call('recovery.discard', { project: null }), { ok: null });
  assert.deepEqual(await call('recovery.find', { project: null }), { ok: null });
  await until('the recovery folder to be empty', async () => readdirSync(recoveryDir).length === 0, 2000);
  assert.deepEqual(await call('recovery.write', { project: 'here.quiltbox', document: '{}' }), {
    error: 'invalid args `project` for command `recovery.write`: expected an absolute path or null',
  });
  assert.deepEqual(await call('recovery.write', { project: null }), {
    error: 'invalid args `document` for command `recovery.write`: command recovery.write missing required key document',
  });
  assert.ok(!existsSync(join(folder, '.quiltbox-recovery')));
}
