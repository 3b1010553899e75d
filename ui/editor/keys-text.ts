// Key names as the platform the page runs on writes them: Ctrl, Alt and
// Super on Linux and Windows; ⌘, ⌥ and ⇧ on macOS only. A chord is written
// with "Mod" for the command key: "Mod+Shift+S".

export type KeyPlatform = 'mac' | 'other';

export function detectPlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): KeyPlatform {
  const name = `${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`;
  return /\bMac/.test(name) && !/iPhone|iPad/.test(name) ? 'mac' : 'other';
}

const MAC: Record<string, string> = { Mod: '⌘', Shift: '⇧', Alt: '⌥' };
const OTHER: Record<string, string> = { Mod: 'Ctrl', Meta: 'Super' };

/** "Mod+Shift+S" as shown in a tooltip: "Ctrl+Shift+S", or "⌘⇧S" on macOS. */
export function chordText(chord: string, platform: KeyPlatform = detectPlatform()): string {
  const parts = chord.split('+');
  if (platform === 'mac') return parts.map((p) => MAC[p] ?? p).join('');
  return parts.map((p) => OTHER[p] ?? p).join('+');
}

/** The same for aria-keyshortcuts, which names keys by their DOM names. */
export function chordAria(chord: string, platform: KeyPlatform = detectPlatform()): string {
  return chord
    .split('+')
    .map((p) => (p === 'Mod' ? (platform === 'mac' ? 'Meta' : 'Control') : p))
    .join('+');
}

/** A button's tooltip naming its keys: "Save (Ctrl+S)". */
export function withKeys(label: string, chords: readonly string[], platform: KeyPlatform = detectPlatform()): string {
  return `${label} (${chords.map((c) => chordText(c, platform)).join(' or ')})`;
}

/** A button's tooltip and keyboard description for one chord. */
export function keyed(label: string, chord: string, platform: KeyPlatform = detectPlatform()) {
  return { title: withKeys(label, [chord], platform), 'aria-keyshortcuts': chordAria(chord, platform) };
}

/** The shortcuts sheet: each line a chord list and what it does. */
export const SHORTCUTS: readonly (readonly [readonly string[], string])[] = [
  [['Mod+N'], 'New project'],
  [['Mod+O'], 'Open project'],
  [['Mod+S'], 'Save'],
  [['Mod+Shift+S'], 'Save as'],
  [['Mod+E'], 'Export PNG'],
  [['Mod+Z'], 'Undo'],
  [['Mod+Shift+Z', 'Mod+Y'], 'Redo'],
  [['Delete', 'Backspace'], 'Delete the selected slot'],
  [['Escape'], 'Clear the selection, or cancel a running import, export or puzzle check'],
  [['Mod+Plus', 'Mod+Minus', 'Mod+0'], 'Zoom in, out, to 100 %'],
  [['Space'], 'Hold and drag to pan the workspace'],
  [['Alt'], 'Hold and drag to move a slot in Layer mode (or turn on Move)'],
  [['Mod'], 'Hold and drag to rotate the photo in a slot'],
  [['Mod+Q'], 'Close QuiltBox'],
  [['F1', 'Mod+?'], 'This list'],
];

export function shortcutsSheet(platform: KeyPlatform = detectPlatform()): string {
  return SHORTCUTS.map(([chords, what]) => `${chords.map((c) => chordText(c, platform)).join(' or ')}: ${what}`).join('\n');
}
