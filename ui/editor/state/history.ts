// Undo and redo over snapshots of the whole project as compact JSON text.
// Only `past` is bounded; `future` only ever holds what came out of `past`.

import { effect, signal } from '@preact/signals';
import type { Project } from '../../layout';
import { project, projectSnapshot, sameContent } from './document';

export const MAX_ENTRIES = 50;
export const MAX_BYTES = 33_554_432;

export class UndoHistory {
  current: string;
  past: string[] = [];
  future: string[] = [];
  groupStart: string | null = null;
  readonly maxEntries: number;
  readonly maxBytes: number;
  // Bytes of `past` at 2 per UTF-16 unit, kept as a running sum so that
  // trimming does not walk every snapshot on each step.
  private pastBytes = 0;

  constructor(initial: string, maxEntries = MAX_ENTRIES, maxBytes = MAX_BYTES) {
    this.current = initial;
    this.maxEntries = maxEntries;
    this.maxBytes = maxBytes;
  }

  get canUndo(): boolean {
    return this.past.length > 0 || (this.groupStart !== null && this.groupStart !== this.current);
  }

  get canRedo(): boolean {
    return this.future.length > 0 && (this.groupStart === null || this.groupStart === this.current);
  }

  someSnapshot(test: (snapshot: string) => boolean): boolean {
    return this.past.some(test) || this.future.some(test) || (this.groupStart !== null && test(this.groupStart));
  }

  reset(text: string): void {
    this.current = text;
    this.past = [];
    this.pastBytes = 0;
    this.future = [];
    this.groupStart = null;
  }

  observe(text: string): void {
    if (text === this.current) return;
    if (this.groupStart === null) {
      this.pushPast(this.current);
      this.future = [];
    }
    this.current = text;
  }

  /** Makes `text` the current state without a step of its own: a change
   * that completes the last one. Inside a group the group takes it anyway. */
  amend(text: string): void {
    this.current = text;
  }

  begin(text: string): void {
    this.observe(text);
    if (this.groupStart === null) this.groupStart = this.current;
  }

  end(text: string): void {
    this.observe(text);
    if (this.groupStart !== null && this.groupStart !== this.current) {
      this.pushPast(this.groupStart);
      this.future = [];
    }
    this.groupStart = null;
  }

  undo(text: string): string | undefined {
    this.end(text);
    const previous = this.past.pop();
    if (previous === undefined) return undefined;
    this.pastBytes -= previous.length * 2;
    this.future.push(this.current);
    this.current = previous;
    return previous;
  }

  redo(text: string): string | undefined {
    this.end(text);
    const next = this.future.pop();
    if (next === undefined) return undefined;
    this.pushPast(this.current);
    this.current = next;
    return next;
  }

  private pushPast(snapshot: string): void {
    this.past.push(snapshot);
    this.pastBytes += snapshot.length * 2;
    while (this.past.length > 1 && (this.past.length > this.maxEntries || this.pastBytes > this.maxBytes)) {
      this.pastBytes -= this.past.shift()!.length * 2;
    }
  }
}

// ---- The open project's history -------------------------------------------
// One step per user action: a change outside a group is recorded once the
// action has finished applying its changes (a microtask later); a group (a
// drag, a slider's run, a wheel run) is recorded when it ends. Snapshots are
// taken of the published value at those moments only, never per frame.


export const canUndo = signal(false);
export const canRedo = signal(false);
export const history = { value: new UndoHistory(projectSnapshot.peek()) };

/** The value a running group started from, for the flags while it runs. */
let groupBase: Project | null = null;

function refreshFlags(): void {
  const h = history.value;
  if (h.groupStart !== null && groupBase !== null) {
    // Within a group nothing is serialised: the value at its start tells
    // whether there is anything to undo yet.
    const changed = !sameContent(groupBase, project.peek());
    canUndo.value = h.past.length > 0 || changed;
    canRedo.value = h.future.length > 0 && !changed;
    return;
  }
  canUndo.value = h.canUndo;
  canRedo.value = h.canRedo;
}

let recordPending = false;

// Every published value is recorded or, inside a group, only reflected in the flags.
effect(() => {
  void project.value;
  if (history.value.groupStart !== null) {
    refreshFlags();
    return;
  }
  if (recordPending) return;
  recordPending = true;
  queueMicrotask(() => {
    recordPending = false;
    recordSnapshot();
  });
});

/** Records the project as it is now, unless a group holds it. */
export function recordSnapshot(): void {
  if (history.value.groupStart === null) history.value.observe(projectSnapshot.peek());
  refreshFlags();
}

let wheelTimer: ReturnType<typeof setTimeout> | null = null;

export function wheelGroupPending(): boolean {
  return wheelTimer !== null;
}

/** Opens the wheel-zoom group on the first event of a run and restarts its
 * 250 ms timer on every event, so a run of wheel zooming is one step. */
export function continueWheelGroup(openGroup: boolean): void {
  if (openGroup && wheelTimer === null) beginEditGroup();
  if (wheelTimer !== null) clearTimeout(wheelTimer);
  wheelTimer = setTimeout(() => {
    wheelTimer = null;
    endEditGroup();
  }, 250);
}

export function flushWheelGroup(): void {
  if (wheelTimer === null) return;
  clearTimeout(wheelTimer);
  wheelTimer = null;
  endEditGroup();
}

export function beginEditGroup(): void {
  flushWheelGroup();
  const opening = history.value.groupStart === null;
  history.value.begin(projectSnapshot.peek());
  if (opening) groupBase = project.peek();
  refreshFlags();
}

export function endEditGroup(): void {
  history.value.end(projectSnapshot.peek());
  groupBase = null;
  refreshFlags();
}

export function resetHistory(): void {
  if (wheelTimer !== null) clearTimeout(wheelTimer);
  wheelTimer = null;
  history.value.reset(projectSnapshot.peek());
  groupBase = null;
  refreshFlags();
}
