// What the editor is doing apart from the document: the status line, long
// actions and their progress, the tools' settings, the workspace's view, and
// the hooks the canvas gestures register.

import { messageOf } from '../../layout';
import { batch, computed, signal } from '@preact/signals';
import type { Arrangement, Outcome, ResizeMode } from '../../layout';
import { cancelCall, type Channel } from '../bridge';
import { CoreFailure } from '../commands';
import { flushWheelGroup, recordSnapshot } from './history';
import { showLockedBlock } from './locked-block';

export interface Progress {
  label: string;
  completed?: number;
  total?: number;
  detail?: string;
}

export interface Guide {
  axis: 'x' | 'y';
  position: number;
}

export const operationProgress = signal<Progress | null>(null);
export const previewProgress = signal<Progress | null>(null);
export const shownProgress = computed(() => operationProgress.value ?? previewProgress.value);
export const status = signal('Create or open a project to get started.');
/** A refusal to show beside the progress while a long action runs, which
 * covers the status text; it goes when the action ends. */
export const progressNotice = signal<string | null>(null);
export const busy = signal(false);
/** Stops the running import or export: set while its call runs. */
export const cancelOperation = signal<(() => void) | null>(null);
/** The user asked to stop the running long action. */
export const cancelRequested = signal(false);
export const desktopReady = signal(false);

// The tools' settings.
export const exportDpi = signal(300);
export const arrangement = signal<Arrangement>('grid');
export const resizeMode = signal<ResizeMode>('neighbors');
/** Layer mode's Move: a plain drag moves the slot, as Alt-drag does. Most
 * Linux window managers take Alt-drag for moving windows. */
export const moveTool = signal(false);
/** Whether a drag inside the selected slot moves it rather than its photo. */
export const dragMoves = (altKey: boolean): boolean => altKey || (moveTool.value && resizeMode.value === 'free');

// The drop target and the workspace's view.
export const dropTargetSlotId = signal<string | null>(null);
export const viewZoom = signal(1);
export const spaceHeld = signal(false);
export const guides = signal<readonly Guide[]>([]);

// ---- Hooks the gestures register ----------------------------------------

/** The canvas gestures say here whether a drag runs and how to cancel it and
 * a pinch, so that selection and undo can end them without importing them. */
export const gestureHooks = {
  dragActive: (): boolean => false,
  /** Ends a running drag as cancelled, putting the slots back. */
  cancelDrag: (): void => {},
  /** Closes a running pinch's group and forgets the pinch. */
  endPinch: (): void => {},
};

// ---- Messages ------------------------------------------------------------

/** The status text of a failure: a core message unchanged, the editor's own after "Error: ". */
export function failureText(error: unknown): string {
  if (error instanceof CoreFailure) return error.message;
  return `Error: ${messageOf(error)}`;
}

export function setStatus(text: string): void {
  status.value = text;
}

/**
 * Puts what an operation answered on the status line: its status text, its
 * refusal's, or, when locked slots refused it, the locked-slot block's.
 * Answers whether it went through.
 */
export function report<T>(outcome: Outcome<T>): outcome is Outcome<T> & { ok: true } {
  if (outcome.ok) {
    if (outcome.status !== undefined) status.value = outcome.status;
    return true;
  }
  status.value = outcome.lockedBy ? showLockedBlock(outcome.lockedBy) : outcome.error;
  return false;
}

// ---- Long actions --------------------------------------------------------

/** Runs a long action: one at a time, with the panels disabled meanwhile.
 * Resolves when it has finished; failures end on the status line. */
export async function runBusy(action: () => Promise<void> | void): Promise<void> {
  if (busy.value) return;
  flushWheelGroup();
  recordSnapshot();
  busy.value = true;
  try {
    await action();
  } catch (error) {
    status.value = failureText(error);
  } finally {
    batch(() => {
      busy.value = false;
      operationProgress.value = null;
      progressNotice.value = null;
      cancelOperation.value = null;
      cancelRequested.value = false;
    });
  }
}

/** Runs a core call that reports on `channel` with the Cancel button beside
 * its progress; a cancelled call fails with the core's cancel message. */
export async function cancellable<T>(channel: Channel<unknown>, call: () => Promise<T>): Promise<T> {
  cancelOperation.value = () => {
    if (cancelRequested.value) return;
    cancelRequested.value = true;
    cancelCall(channel).catch((error: unknown) => {
      progressNotice.value = failureText(error);
    });
  };
  try {
    return await call();
  } finally {
    cancelOperation.value = null;
  }
}

/** Resolves once the page has had a chance to paint what was just set. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}
