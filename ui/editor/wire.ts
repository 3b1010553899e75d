// The wire to the desktop shell: messages out, answers and progress back,
// window events in. Callers get the parsed JSON answer, or an Error whose
// message is exactly the text the shell or the core sent; the schemas of
// commands.ts and host.ts check what the answer holds.

import { messageOf } from '../layout/outcome';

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
  return new Error(messageOf(reason));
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

/** A point in logical pixels, like the page's own. */
export interface Position {
  x: number;
  y: number;
}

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
