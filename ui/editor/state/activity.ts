// What the editor is doing apart from the document: the status line, long
// actions and their progress, the tools' settings, the workspace's view, and
// the hooks the canvas gestures register.

import { messageOf } from '../../layout';
import { batch, computed, signal } from '@preact/signals';
import {
  clearLockedBlock as clearBlock,
  createLockedBlockState,
  showLockedBlock as showBlock,
  type Arrangement,
  type Layout,
  type ResizeMode,
} from '../../layout';
import { CoreFailure } from '../commands';
import { flushWheelGroup, recordSnapshot } from './history';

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
export const busy = signal(false);
export const desktopReady = signal(false);

// The tools' settings.
export const exportDpi = signal(300);
export const arrangement = signal<Arrangement>('grid');
export const resizeMode = signal<ResizeMode>('neighbors');

// The drop target and the workspace's view.
export const dropTargetSlotId = signal<string | null>(null);
export const viewZoom = signal(1);
export const spaceHeld = signal(false);
export const guides = signal<readonly Guide[]>([]);

// ---- The locked-slot block ------------------------------------------------
// It keeps its own record (the layout engine edits it); these signals mirror
// it for drawing and for the warning paragraph.

export const lockedWarning = signal('');
export const lockedHighlight = signal<readonly string[]>([]);
export const lockedHighlightSerial = signal(0);
export const lockedBlock = createLockedBlockState(() => syncLockedBlock());

export function syncLockedBlock(): void {
  batch(() => {
    lockedWarning.value = lockedBlock.lockedWarning;
    lockedHighlight.value = lockedBlock.lockedHighlight;
    lockedHighlightSerial.value = lockedBlock.highlightSerial;
  });
}

/** Outlines the locked slots of the shown layout; returns the status text. */
export function showLockedBlock(layout: Layout): string {
  const text = showBlock(lockedBlock, layout);
  syncLockedBlock();
  return text;
}

export function clearLockedBlock(): void {
  clearBlock(lockedBlock);
  syncLockedBlock();
}

/** Runs a layout-engine call that may show or clear the block, then mirrors it. */
export function withLockedBlock<T>(fn: () => T): T {
  try {
    return fn();
  } finally {
    syncLockedBlock();
  }
}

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
    });
  }
}

/** Resolves once the page has had a chance to paint what was just set. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}
