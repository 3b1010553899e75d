// The page's only way to the core and to the desktop shell. Every answer is
// checked here once: callers get the decoded JSON result, or an Error whose
// message is exactly the text the shell or the core sent.

/** One message as the shell receives it. `args` is compact JSON text in which
 * each progress channel appears as {"__channel":id}; `channels` lists the ids
 * of the channels created for this call, so the shell can refuse any other. */
export interface BridgeMessage {
  cmd: string;
  args: string;
  channels: number[];
}

/** Carries one message to the shell; resolves with the answer's JSON text or
 * rejects with the refusal. Unit tests replace it; nothing else is faked. */
export interface Transport {
  post(message: BridgeMessage): Promise<unknown>;
}

/** What the shell calls on the page: progress on a channel, and window events. */
interface HostHooks {
  channel(id: number, json: string): void;
  event(name: string, json: string): void;
}

interface ShellWindow {
  __QB_DESKTOP__?: boolean;
  __qbHost?: HostHooks;
  webkit?: { messageHandlers?: Record<string, { postMessage(m: unknown): Promise<unknown> }> };
}

const shellGlobal = globalThis as unknown as ShellWindow;

/** True when the page runs inside the desktop shell rather than a plain browser. */
export function isDesktopShell(): boolean {
  return shellGlobal.__QB_DESKTOP__ === true;
}

const shellTransport: Transport = {
  post(message) {
    const handler = shellGlobal.webkit?.messageHandlers?.qb;
    if (!handler) return Promise.reject(new Error('QuiltBox is not running inside the desktop shell.'));
    return handler.postMessage(message);
  },
};

let transport: Transport = shellTransport;

/** Replaces the transport (tests) or restores the shell's when given nothing. */
export function setTransport(next?: Transport): void {
  transport = next ?? shellTransport;
}

// Channels that belong to a call still waiting for its answer. A message that
// arrives after the answer finds no entry and is dropped: the flows treat such
// late progress as stale anyway.
const liveChannels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/** A progress channel for one call: put it in the call's arguments; each
 * message the core sends reaches `onmessage`, decoded, in the order sent. */
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  onmessage: (message: T) => void = () => {};
}

function toError(reason: unknown): Error {
  if (reason instanceof Error) return new Error(reason.message);
  return new Error(typeof reason === 'string' ? reason : String(reason));
}

/** Runs a core command or host service; resolves with its JSON result or
 * rejects with an Error whose message is exactly the refusal's text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channels: Channel<unknown>[] = [];
  const text = JSON.stringify(args, (_key, value: unknown) => {
    if (value instanceof Channel) {
      channels.push(value);
      return { __channel: value.id };
    }
    return value;
  });
  for (const c of channels) liveChannels.set(c.id, c);
  let reply: unknown;
  try {
    reply = await transport.post({ cmd: command, args: text, channels: channels.map((c) => c.id) });
  } catch (reason) {
    throw toError(reason);
  } finally {
    for (const c of channels) liveChannels.delete(c.id);
  }
  if (typeof reply !== 'string') throw new Error('The desktop shell sent an answer that is not JSON text.');
  return JSON.parse(reply) as T;
}

// Window events: handlers per event name. The shell is told when the first
// handler of a name arrives and the last one leaves, because for a close
// request it must know whether the page wants to decide.
export type EventHandler = (payload: unknown) => void;
const eventHandlers = new Map<string, Set<EventHandler>>();

/** Subscribes to an event by name (the window's, or one the page emits);
 * resolves with the function that ends the subscription. */
export async function listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
  let set = eventHandlers.get(event);
  if (!set) {
    set = new Set();
    eventHandlers.set(event, set);
  }
  set.add(handler);
  try {
    await invoke('event.listen', { event });
  } catch (e) {
    set.delete(handler);
    throw e;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    set.delete(handler);
    await invoke('event.unlisten', { event });
  };
}

/** Delivers an event to the page's own listeners of that name, in the order
 * they subscribed; resolves once they have run. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('event.emit', { event, payload: payload ?? null });
}

/** As emit, addressed to a window or web view; "main" is the only one, and any
 * other target is refused. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('event.emit_to', { target, event, payload: payload ?? null });
}

const hooks: HostHooks = {
  channel(id, json) {
    const channel = liveChannels.get(id);
    if (channel) channel.onmessage(JSON.parse(json));
  },
  event(name, json) {
    if (name === 'close-requested') {
      runCloseHandlers().catch(() => {});
      return;
    }
    const payload: unknown = JSON.parse(json);
    for (const handler of [...(eventHandlers.get(name) ?? [])]) handler(payload);
  },
};
shellGlobal.__qbHost = hooks;

// ---- Host services -------------------------------------------------------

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
  const chosen = await invoke<unknown>('dialog.open', { ...options });
  const ok = options.multiple
    ? chosen === null || (Array.isArray(chosen) && chosen.every((p) => typeof p === 'string'))
    : chosen === null || typeof chosen === 'string';
  return ok ? (chosen as string | string[] | null) : malformed('dialog.open');
}

// A host service answered with something other than what it promises.
function malformed(service: string): never {
  throw new Error(`The desktop shell sent a malformed answer to ${service}.`);
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native save-file dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const chosen = await invoke<unknown>('dialog.save', { ...options });
  return chosen === null || typeof chosen === 'string' ? chosen : malformed('dialog.save');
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
export async function message(text: string, options: MessageOptions = {}): Promise<string> {
  const label = await invoke<unknown>('dialog.message', { message: text, ...options });
  return typeof label === 'string' ? label : malformed('dialog.message');
}

/** A Yes/No question: true exactly when Yes was pressed. */
export async function ask(text: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'YesNo' })) === 'Yes';
}

/** An OK/Cancel question: true exactly when OK was pressed. */
export async function confirm(text: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'OkCancel' })) === 'OK';
}

/** Opens a web address in the user's default browser (only the download page is granted). */
export async function openUrl(url: string): Promise<void> {
  await invoke('opener.open_url', { url });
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
    return await invoke<HttpResponse>('http.fetch', {
      id,
      url,
      method: 'GET',
      headers: options.headers ?? {},
      connectTimeout: options.connectTimeout ?? null,
    });
  } finally {
    signal?.removeEventListener('abort', abort);
  }
}

/** The application version configured for the shell. */
export function appVersion(): Promise<string> {
  return invoke<string>('app.version');
}

/** The application name configured for the shell, "QuiltBox". */
export function appName(): Promise<string> {
  return invoke<string>('app.name');
}

/** The application identifier configured for the shell. */
export function appIdentifier(): Promise<string> {
  return invoke<string>('app.identifier');
}

/** The versions of the web view and toolkit libraries the program runs with. */
export interface ShellVersion {
  webkitgtk: string;
  gtk: string;
}

export function shellVersion(): Promise<ShellVersion> {
  return invoke<ShellVersion>('app.shell_version');
}

/** How the program is packaged; null for a plain executable. */
export function bundleType(): Promise<string | null> {
  return invoke<string | null>('app.bundle_type');
}

/** Always false: the program has exactly one window. */
export function supportsMultipleWindows(): Promise<boolean> {
  return invoke<boolean>('app.supports_multiple_windows');
}

export interface Position {
  x: number;
  y: number;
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

/** Read-only queries about the window "main", plus toggling its maximised state. */
export const mainWindow = {
  outerPosition: () => invoke<Position>('window.outer_position'),
  /** Where the content starts on the screen. */
  innerPosition: () => invoke<Position>('window.inner_position'),
  outerSize: () => invoke<Size>('window.outer_size'),
  innerSize: () => invoke<Size>('window.inner_size'),
  /** Null when the window is on no monitor. */
  currentMonitor: () => invoke<Monitor | null>('window.current_monitor'),
  availableMonitors: () => invoke<Monitor[]>('window.available_monitors'),
  scaleFactor: () => invoke<number>('window.scale_factor'),
  theme: () => invoke<'light' | 'dark'>('window.theme'),
  title: () => invoke<string>('window.title'),
  /** What the title bar and the task list show. */
  setTitle: (title: string) => invoke<null>('window.set_title', { title }).then(() => {}),
  isMaximized: () => invoke<boolean>('window.is_maximized'),
  isMinimized: () => invoke<boolean>('window.is_minimized'),
  isFullscreen: () => invoke<boolean>('window.is_fullscreen'),
  isFocused: () => invoke<boolean>('window.is_focused'),
  isVisible: () => invoke<boolean>('window.is_visible'),
  isDecorated: () => invoke<boolean>('window.is_decorated'),
  isResizable: () => invoke<boolean>('window.is_resizable'),
  /** Asks the window manager; the state changes when it has answered. */
  toggleMaximize: () => invoke<null>('window.toggle_maximize').then(() => {}),
};

export interface WebviewInfo {
  label: string;
  window: string;
}

/** The one web view, "main", which fills the window. */
export const mainWebview = {
  list: () => invoke<WebviewInfo[]>('webview.list'),
  /** Relative to the window's content area. */
  position: () => invoke<Position>('webview.position'),
  size: () => invoke<Size>('webview.size'),
  /** Always refused: the program has no developer tools. */
  toggleDevtools: () => invoke<null>('webview.toggle_devtools').then(() => {}),
};

/** Follows the desktop's style turning light or dark while the program runs. */
export async function onThemeChanged(handler: (theme: 'light' | 'dark') => void): Promise<() => Promise<void>> {
  return listen('theme-changed', (payload) => {
    const theme = (payload as { theme?: unknown } | null)?.theme;
    if (theme === 'light' || theme === 'dark') handler(theme);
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

function isRecentProject(value: unknown): value is RecentProject {
  const r = value as RecentProject | null;
  return typeof r === 'object' && r !== null && typeof r.path === 'string' && typeof r.name === 'string' &&
    typeof r.modified === 'number';
}

/** The user's recently used projects, most recent first, as every program on
 * the desktop sees them. Only projects that still exist are listed. */
export async function recentProjects(): Promise<RecentProject[]> {
  const list = await invoke<unknown>('recent.list');
  if (!Array.isArray(list) || !list.every(isRecentProject)) {
    throw new Error('The desktop shell sent a recent-projects list of the wrong shape.');
  }
  return list;
}

/** Puts a project file that was just opened or saved on that list. */
export async function addRecentProject(path: string): Promise<void> {
  await invoke('recent.add', { path });
}

/** Unsaved changes kept outside the project file. */
export interface RecoveryFile {
  /** The document's wire form as it was written. */
  document: string;
  /** When it was written, in milliseconds since 1970. */
  written: number;
}

/** The recovery files of unsaved changes, one per project path (null: the
 * project not saved yet), kept under the user's state folder by the shell. */
export const recovery = {
  write: (project: string | null, document: string) =>
    invoke<null>('recovery.write', { project, document }).then(() => {}),
  /** The one written after the project file's last save, or null. */
  find: async (project: string | null): Promise<RecoveryFile | null> => {
    const found = await invoke<unknown>('recovery.find', { project });
    if (found === null) return null;
    const r = found as RecoveryFile;
    if (typeof r !== 'object' || typeof r.document !== 'string' || typeof r.written !== 'number') {
      throw new Error('The desktop shell sent a recovery file of the wrong shape.');
    }
    return r;
  },
  discard: (project: string | null) => invoke<null>('recovery.discard', { project }).then(() => {}),
};

/** File drag-and-drop over the window; positions are in logical pixels of the page. */
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: Position }
  | { type: 'over'; position: Position }
  | { type: 'drop'; paths: string[]; position: Position }
  | { type: 'leave' };

/** Subscribes to file drops; resolves with the function that ends the subscription. */
export async function onDragDrop(handler: (event: DragDropEvent) => void): Promise<() => Promise<void>> {
  const stops = await Promise.all(
    (['enter', 'over', 'drop', 'leave'] as const).map((type) =>
      listen(`drag-${type}`, (payload) => handler({ type, ...(payload as object) } as DragDropEvent)),
    ),
  );
  return async () => {
    await Promise.all(stops.map((stop) => stop()));
  };
}

export interface CloseRequestedEvent {
  /** Keeps the window open. */
  preventDefault(): void;
}

const closeHandlers = new Set<(event: CloseRequestedEvent) => void | Promise<void>>();

async function runCloseHandlers(): Promise<void> {
  let prevented = false;
  const event = { preventDefault: () => { prevented = true; } };
  try {
    await Promise.all([...closeHandlers].map((handler) => handler(event)));
  } catch {
    // A guard that failed cannot have approved the close: keep the window.
    return;
  }
  if (!prevented) await destroyWindow();
}

/** Subscribes to the user's requests to close the window. The window closes
 * once every handler has finished, unless one called preventDefault or failed. */
export async function onCloseRequested(
  handler: (event: CloseRequestedEvent) => void | Promise<void>,
): Promise<() => Promise<void>> {
  // A wrapper per subscription keeps subscribing the same function twice from
  // collapsing into one entry.
  const entry = (event: CloseRequestedEvent) => handler(event);
  closeHandlers.add(entry);
  let stop: () => Promise<void>;
  try {
    // Only counts the subscription in the shell; the event runs every close
    // handler together, once (see the host hooks).
    stop = await listen('close-requested', () => {});
  } catch (e) {
    closeHandlers.delete(entry);
    throw e;
  }
  return async () => {
    closeHandlers.delete(entry);
    await stop();
  };
}

/** Closes the window outright, without a further close request; the program ends. */
export async function destroyWindow(): Promise<void> {
  await invoke('window.destroy');
}
