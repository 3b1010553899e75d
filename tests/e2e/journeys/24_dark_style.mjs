// The editor follows the desktop's style: the same project shown by a
// program on a light desktop and by one on a dark desktop (GTK_THEME, as a
// settings daemon would set it), each kept as a screenshot of the screen:
// BUILD_DIR/e2e/24_dark_style-light.png and -dark.png.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { withProgram } from '../driver.mjs';
import { clickButton, makePhotos, makeProject, waitForStatus } from '../editor_support.mjs';

export const name = 'the editor in the desktop\'s light and dark style';
export const window = false;

// What the page shows, read from the running page.
function looks(app) {
  return app.execute(() => {
    const css = (selector, property) => {
      const el = document.querySelector(selector);
      return el ? getComputedStyle(el).getPropertyValue(property) : null;
    };
    return {
      theme: document.documentElement.dataset.theme,
      prefersDark: matchMedia('(prefers-color-scheme: dark)').matches,
      page: css(':root', 'background-color'),
      panel: css('.panel', 'background-color'),
      ink: css('body', 'color'),
      scheme: css(':root', 'color-scheme'),
      // The layout keeps its own look: it is what gets printed.
      artboard: css('.cv-layout-canvas', 'width'),
      panelWidth: css('.panel', 'width'),
    };
  });
}

export default async function ({ buildDir, env, tmp }) {
  const photos = makePhotos(tmp, 4);
  const project = join(tmp, 'Holiday.quiltbox');
  makeProject(buildDir, project, photos, { cols: 2, rows: 2 });
  const shown = {};
  for (const theme of ['light', 'dark']) {
    const themed = theme === 'dark' ? { ...env, GTK_THEME: 'Adwaita:dark' } : env;
    await withProgram({ buildDir, env: themed, label: `24_dark_style-${theme}`, args: [project] }, async (app) => {
      await waitForStatus(app, 'Project opened.');
      await clickButton(app, 'Photos');
      await app.waitFor(() => document.querySelectorAll('.ph-picture img').length === 4);
      shown[theme] = await looks(app);
      await app.screenshot(join(buildDir, 'e2e', `24_dark_style-${theme}.png`));
    });
  }
  assert.deepEqual(shown.light, {
    theme: 'light', prefersDark: false, page: 'rgb(233, 233, 227)', panel: 'rgb(249, 249, 246)', ink: 'rgb(41, 42, 39)',
    scheme: 'light', artboard: shown.light.artboard, panelWidth: '340px',
  });
  assert.deepEqual(shown.dark, {
    theme: 'dark', prefersDark: true, page: 'rgb(28, 28, 26)', panel: 'rgb(37, 37, 35)', ink: 'rgb(236, 235, 228)',
    scheme: 'dark', artboard: shown.light.artboard, panelWidth: '340px',
  });
}
