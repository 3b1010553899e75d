// The shell's host services: native dialogs, the web, the application and
// its window, recent files and recovery. Every answer meets its schema here.

import { check, finite, flag, list, record, text, v, type Schema } from './schema';
import { invoke, listen, type Channel, type Position } from './wire';

/** Runs a host service and checks its answer; `wrong` is the failure's text. */
async function service<T>(
  name: string,
  args: Record<string, unknown>,
  schema: Schema<T>,
  wrong = `The desktop shell sent a malformed answer to ${name}.`,
): Promise<T> {
  const checked = check(schema, await invoke<unknown>(name, args));
  if (!checked.ok) throw new Error(wrong);
  return checked.value;
}

const nothing = v.null('is not null');
const path = v.nullable(text);
const position: Schema<Position> = record({ x: finite, y: finite });
const size: Schema<Size> = record({ width: finite, height: finite });

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open-file dialog: the chosen path (paths with `multiple`), or
 * null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const chosen: Schema<string | string[] | null> = options.multiple ? v.nullable(list(text)) : path;
  return service('dialog.open', { ...options }, chosen);
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native save-file dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return service('dialog.save', { ...options }, path);
}

export type MessageKind = 'info' | 'warning' | 'error';
/** A fixed pair, a single OK, or named buttons in order. */
export type MessageButtons = 'Ok' | 'OkCancel' | 'YesNo' | string[];

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

/** The native message dialog; answers the label of the button pressed
 * ("Yes", "No", "OK", "Cancel" or a named label). Closing the dialog without
 * a button answers the last button's label. */
export async function message(shown: string, options: MessageOptions = {}): Promise<string> {
  return service('dialog.message', { message: shown, ...options }, text);
}

/** A Yes/No question: true exactly when Yes was pressed. */
export async function ask(question: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(question, { ...options, buttons: 'YesNo' })) === 'Yes';
}

/** An OK/Cancel question: true exactly when OK was pressed. */
export async function confirm(question: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(question, { ...options, buttons: 'OkCancel' })) === 'OK';
}

/** Opens a web address in the user's default browser (only the download page is granted). */
export async function openUrl(url: string): Promise<void> {
  await service('opener.open_url', { url }, nothing);
}

export interface HttpRequestOptions {
  headers?: Record<string, string>;
  /** Milliseconds to wait for the connection to be established. */
  connectTimeout?: number;
  /** Aborts the request, including reading its body. */
  signal?: AbortSignal;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
}

const response: Schema<HttpResponse> = record({
  status: finite,
  statusText: text,
  headers: v.record(v.string(), text),
  body: text,
});

let nextRequestId = 1;

/** An HTTP GET through the shell. Redirects are never followed: a redirect
 * answers with its own status. */
export async function httpGet(url: string, options: HttpRequestOptions = {}): Promise<HttpResponse> {
  const id = nextRequestId++;
  const { signal } = options;
  const abort = () => {
    invoke('http.abort', { id }).catch(() => {});
  };
  if (signal?.aborted) throw new Error('Request cancelled');
  signal?.addEventListener('abort', abort, { once: true });
  try {
    return await service(
      'http.fetch',
      { id, url, method: 'GET', headers: options.headers ?? {}, connectTimeout: options.connectTimeout ?? null },
      response,
    );
  } finally {
    signal?.removeEventListener('abort', abort);
  }
}

/** Asks the core to stop the running call that reports on `channel`; that
 * call then fails with its cancel message ("Export cancelled"). A call that
 * has ended already is left as it ended. */
export async function cancelCall(channel: Channel<unknown>): Promise<void> {
  await service('call.cancel', { channel: channel.id }, nothing);
}

/** The application version configured for the shell. */
export function appVersion(): Promise<string> {
  return service('app.version', {}, text);
}

/** The application name configured for the shell, "QuiltBox". */
export function appName(): Promise<string> {
  return service('app.name', {}, text);
}

/** The application identifier configured for the shell. */
export function appIdentifier(): Promise<string> {
  return service('app.identifier', {}, text);
}

/** The versions of the web view and toolkit libraries the program runs with. */
export interface ShellVersion {
  webkitgtk: string;
  gtk: string;
}

export function shellVersion(): Promise<ShellVersion> {
  return service('app.shell_version', {}, record({ webkitgtk: text, gtk: text }));
}

/** How the program is packaged; null for a plain executable. */
export function bundleType(): Promise<string | null> {
  return service('app.bundle_type', {}, path);
}

/** Always false: the program has exactly one window. */
export function supportsMultipleWindows(): Promise<boolean> {
  return service('app.supports_multiple_windows', {}, flag);
}

/** Sizes and positions are in logical pixels, like the page's own. */
export interface Size {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: Position;
  size: Size;
  scaleFactor: number;
}

const monitor: Schema<Monitor> = record({ name: path, position, size, scaleFactor: finite });
const theme = v.picklist(['light', 'dark'], 'is not light or dark');
const query = <T>(name: string, schema: Schema<T>) => () => service(name, {}, schema);

/** Read-only queries about the window "main", plus toggling its maximised state. */
export const mainWindow = {
  outerPosition: query('window.outer_position', position),
  /** Where the content starts on the screen. */
  innerPosition: query('window.inner_position', position),
  outerSize: query('window.outer_size', size),
  innerSize: query('window.inner_size', size),
  /** Null when the window is on no monitor. */
  currentMonitor: query('window.current_monitor', v.nullable(monitor)),
  availableMonitors: query('window.available_monitors', list(monitor)),
  scaleFactor: query('window.scale_factor', finite),
  theme: query('window.theme', theme),
  title: query('window.title', text),
  /** What the title bar and the task list show. */
  setTitle: (title: string) => service('window.set_title', { title }, nothing).then(() => {}),
  isMaximized: query('window.is_maximized', flag),
  isMinimized: query('window.is_minimized', flag),
  isFullscreen: query('window.is_fullscreen', flag),
  isFocused: query('window.is_focused', flag),
  isVisible: query('window.is_visible', flag),
  isDecorated: query('window.is_decorated', flag),
  isResizable: query('window.is_resizable', flag),
  /** Asks the window manager; the state changes when it has answered. */
  toggleMaximize: () => service('window.toggle_maximize', {}, nothing).then(() => {}),
};

export interface WebviewInfo {
  label: string;
  window: string;
}

/** The one web view, "main", which fills the window. */
export const mainWebview = {
  list: query('webview.list', list(record({ label: text, window: text }))),
  /** Relative to the window's content area. */
  position: query('webview.position', position),
  size: query('webview.size', size),
  /** Always refused: the program has no developer tools. */
  toggleDevtools: () => service('webview.toggle_devtools', {}, nothing).then(() => {}),
};

/** Follows the desktop's style turning light or dark while the program runs. */
export async function onThemeChanged(handler: (theme: 'light' | 'dark') => void): Promise<() => Promise<void>> {
  return listen('theme-changed', (payload) => {
    const checked = check(record({ theme }), payload);
    if (checked.ok) handler(checked.value.theme);
  });
}

/** A project on the desktop's list of recently used files. */
export interface RecentProject {
  path: string;
  /** The file's name, for showing. */
  name: string;
  /** When it was last opened or saved, in milliseconds since 1970. */
  modified: number;
}

const recentList: Schema<RecentProject[]> = list(record({ path: text, name: text, modified: finite }));

/** The user's recently used projects, most recent first, as every program on
 * the desktop sees them. Only projects that still exist are listed. */
export async function recentProjects(): Promise<RecentProject[]> {
  return service('recent.list', {}, recentList, 'The desktop shell sent a recent-projects list of the wrong shape.');
}

/** Puts a project file that was just opened or saved on that list. */
export async function addRecentProject(path: string): Promise<void> {
  await service('recent.add', { path }, nothing);
}

/** Unsaved changes kept outside the project file. */
export interface RecoveryFile {
  /** The document's wire form as it was written. */
  document: string;
  /** When it was written, in milliseconds since 1970. */
  written: number;
}

const recoveryFile: Schema<RecoveryFile | null> = v.nullable(record({ document: text, written: finite }));

/** The recovery files of unsaved changes, one per project path (null: the
 * project not saved yet), kept under the user's state folder by the shell. */
export const recovery = {
  write: (project: string | null, document: string) =>
    service('recovery.write', { project, document }, nothing).then(() => {}),
  /** The one written after the project file's last save, or null. */
  find: (project: string | null): Promise<RecoveryFile | null> =>
    service('recovery.find', { project }, recoveryFile, 'The desktop shell sent a recovery file of the wrong shape.'),
  discard: (project: string | null) => service('recovery.discard', { project }, nothing).then(() => {}),
};

