// The desktop's style changes while the editor is open: a settings daemon
// (xsettingsd, as a desktop session runs one) announces a dark theme and then
// a light one again, and the open editor follows each change without a
// reload, its document untouched. The dark screen is kept as
// BUILD_DIR/e2e/24_style_follows_desktop_change-dark.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withProgram } from '../driver.mjs';
import { makePhotos, makeProject, until, waitForStatus } from '../editor_support.mjs';

export const name = 'the open editor follows the desktop when its style changes';
export const window = false;

function shown(app) {
  return app.execute(() => ({
    theme: document.documentElement.dataset.theme,
    page: getComputedStyle(document.documentElement).getPropertyValue('background-color'),
  }));
}

export default async function ({ buildDir, env, tmp }) {
  const photos = makePhotos(tmp, 2);
  const project = join(tmp, 'Holiday.quiltbox');
  makeProject(buildDir, project, photos, { cols: 2, rows: 1 });
  const config = join(tmp, 'xsettingsd.conf');
  const announce = (theme) => writeFileSync(config, `Net/ThemeName "${theme}"\n`);
  announce('Adwaita');

  const daemon = spawn('xsettingsd', ['-c', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  daemon.stderr.on('data', (chunk) => { said += chunk; });
  try {
    await until('the settings daemon', async () => said.includes('Took ownership of selection'));
    await withProgram({ buildDir, env, label: '24_style_follows_desktop_change', args: [project] }, async (app) => {
      await waitForStatus(app, 'Project opened.');
      assert.equal((await shown(app)).theme, 'light');

      announce('Adwaita-dark');
      daemon.kill('SIGHUP');
      await app.waitFor(() => document.documentElement.dataset.theme === 'dark');
      const dark = await shown(app);
      assert.equal(dark.page, 'rgb(28, 28, 26)');
      await app.screenshot(join(buildDir, 'e2e', '24_style_follows_desktop_change-dark.png'));

      announce('Adwaita');
      daemon.kill('SIGHUP');
      await app.waitFor(() => document.documentElement.dataset.theme === 'light');
      assert.equal((await shown(app)).page, 'rgb(233, 233, 227)');
      // A change of style is not an edit: the project is still saved.
      assert.equal(await app.execute(() => globalThis.__qbEditor.dirty.value), false);
    });
  } finally {
    daemon.kill('SIGTERM');
  }
}
