// Killed with SIGKILL a few seconds after an edit, the program offers the
// unsaved changes back at the next Open of the project; the project file was
// never touched. Saving removes the recovery file. The question is kept as a
// screenshot: BUILD_DIR/e2e/25_recovery_after_kill-question.png.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, startDriver } from '../driver.mjs';
import { answerQuestion, clickButton, editorState, focusDialog, makeProject, until, waitForStatus } from '../editor_support.mjs';

export const name = 'unsaved changes survive a SIGKILL and are offered back on the next start';
export const window = false;

const run = promisify(execFile);

export default async function ({ buildDir, env, tmp }) {
  // A name of its own: a program another journey left behind is no concern.
  const project = join(tmp, 'Recovered.quiltbox');
  makeProject(buildDir, project, [], { cols: 2, rows: 1, name: 'Beach' });
  const saved = readFileSync(project, 'utf8');
  const recoveryDir = join(env.XDG_STATE_HOME, 'quiltbox', 'recovery');
  const recoveryFiles = () => (existsSync(recoveryDir) ? readdirSync(recoveryDir) : []);

  const children = [];
  const stopChildren = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
  };
  process.once('exit', stopChildren);
  try {
    const base = await startDriver(env, join(buildDir, 'e2e', '25_recovery_after_kill-driver.log'), children);
    const binary = join(buildDir, 'quiltbox-e2e');

    let app = await Session.start(base, binary, env, [project]);
    await waitForStatus(app, 'Project opened.');
    await app.execute(() => globalThis.__qbEditor.edit((p) => {
      p.layouts[0].name = 'Beach, edited';
      p.layouts[0].borderMm = 6;
    }));
    const started = Date.now();
    await until('the recovery file', async () => recoveryFiles().length === 1, 15000);
    assert.ok(Date.now() - started < 12000, 'the recovery file came later than a few seconds after the edit');
    const win = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Recovered\\.quiltbox( •)? — QuiltBox$'], { env }))
      .stdout.trim().split('\n')[0];
    const pid = Number((await run('xdotool', ['getwindowpid', win], { env })).stdout.trim());
    process.kill(pid, 'SIGKILL');
    const alive = () => { try { process.kill(pid, 0); return true; } catch { return false; } };
    await until('the killed program to be gone', async () => !alive(), 10000);
    await app.end();
    assert.equal(readFileSync(project, 'utf8'), saved);

    app = await Session.start(base, binary, env, [project]);
    await focusDialog(env, 'Unsaved changes');
    const question = await app.execute(() => document.title);
    assert.equal(question, 'QuiltBox');
    await app.screenshot(join(buildDir, 'e2e', '25_recovery_after_kill-question.png'));
    await answerQuestion(env, 'Unsaved changes', true);
    await waitForStatus(app, 'Recovered unsaved changes.');
    let state = await editorState(app);
    assert.deepEqual([state.project.layouts[0].name, state.project.layouts[0].borderMm, state.dirty], ['Beach, edited', 6, true]);
    assert.equal(state.projectPath, project);
    // Undo goes back to what the file holds.
    assert.equal(state.canUndo, true);
    assert.equal(readFileSync(project, 'utf8'), saved);

    await clickButton(app, 'Save');
    await waitForStatus(app, 'Project saved.');
    await until('the recovery file to go', async () => recoveryFiles().length === 0, 5000);
    state = await editorState(app);
    assert.equal(JSON.parse(readFileSync(project, 'utf8')).layouts[0].name, 'Beach, edited');
    await app.end();

    // A start after a save finds nothing to offer.
    app = await Session.start(base, binary, env, [project]);
    await waitForStatus(app, 'Project opened.');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await editorState(app)).dirty, false);
    await app.end();
  } finally {
    stopChildren();
    process.removeListener('exit', stopChildren);
  }
}
