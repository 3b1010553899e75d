// Under a real window manager with a title bar and a task list, the window
// of the program users run shows the program's four-square icon in both, the
// way a desktop shows it. A screenshot of the screen is kept as
// BUILD_DIR/e2e/12_window_icon_under_wm-screen.png.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { until } from '../editor_support.mjs';
import { MAIN_WINDOW_NAME } from '../driver.mjs';

export const name = 'window icon in the title bar and the task list of a window manager';
export const window = false;

const run = promisify(execFile);
// The icon's colours other than white, which a title bar's text shares.
const iconFile = join(dirname(fileURLToPath(import.meta.url)), '../../../data/io.quiltbox.desktop.svg');
const iconColours = [...new Set([...readFileSync(iconFile, 'utf8').matchAll(/fill="#([0-9a-f]{6})"/gi)]
  .map((m) => m[1].toLowerCase()).filter((c) => c !== 'ffffff'))];
assert.ok(iconColours.length > 0, 'the icon has no colour but white');
const titleHeight = 28;
const trayHeight = 32;

const wmConfig = `<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="${trayHeight}" autohide="off"><TaskList maxwidth="256"/></Tray>
  <WindowStyle><Height>${titleHeight}</Height>
    <Active><Foreground>#ffffff</Foreground><Background>#303030</Background></Active>
  </WindowStyle>
  <TrayStyle><Background>#202020</Background><Foreground>#ffffff</Foreground></TrayStyle>
</JWM>
`;

// The colours of a region of the screen, as hex strings.
async function colours(env, x, y, width, height) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'txt:-'],
    { env, maxBuffer: 64 << 20 });
  return new Set([...stdout.matchAll(/#([0-9A-F]{6})/gi)].map((m) => m[1].toLowerCase()));
}

// Whether every icon colour is in the set, give or take rounding of a scaled picture.
function showsIcon(found) {
  const near = (a, b) => [0, 2, 4].every((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 4);
  return iconColours.every((c) => [...found].some((f) => near(f, c)));
}


export default async function ({ buildDir, env, tmp }) {
  const config = join(tmp, 'jwmrc');
  writeFileSync(config, wmConfig);
  const wm = spawn('jwm', ['-f', config], { env: { ...env, HOME: tmp }, stdio: 'ignore' });
  let program;
  try {
    await until('the window manager', async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'));
    program = spawn(join(buildDir, 'quiltbox'), [], { env, stdio: 'ignore' });
    const id = await until('the window', async () =>
      (await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_WINDOW_NAME], { env })).stdout.trim().split('\n')[0]);
    // xwininfo translates to screen coordinates itself; xdotool counts a frame's offset twice.
    const { stdout: info } = await run('xwininfo', ['-id', id], { env });
    const x = Number(info.match(/Absolute upper-left X: +(-?\d+)/)[1]);
    const y = Number(info.match(/Absolute upper-left Y: +(-?\d+)/)[1]);
    assert.ok(y >= titleHeight, `the window manager gave the window no title bar (client at y ${y})`);
    // The page has rendered once its brand header shows the same mark.
    await until('the page', async () => showsIcon(await colours(env, x, y, 120, 120)));

    const [, screenHeight] = (await run('xdotool', ['getdisplaygeometry'], { env })).stdout.trim().split(' ').map(Number);
    await until('the icon in the title bar', async () => showsIcon(await colours(env, x, y - titleHeight, 48, titleHeight)));
    await until('the icon in the task list', async () => showsIcon(await colours(env, 0, screenHeight - trayHeight, 300, trayHeight)));
    await run('import', ['-window', 'root', join(buildDir, 'e2e', '12_window_icon_under_wm-screen.png')], { env });
  } finally {
    program?.kill('SIGTERM');
    wm.kill('SIGTERM');
    await new Promise((r) => (wm.exitCode !== null ? r() : wm.once('exit', r)));
  }
}
