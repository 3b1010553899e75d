// The editor's state as signals. The project document is edited in place by
// the layout engine, so `revision` is bumped after every change; everything
// derived from the document reads it, and one recording per user action is
// scheduled from it.

import { batch, computed, signal } from '@preact/signals';
import {
  clearLockedBlock as clearBlock,
  createLockedBlockState,
  createProject,
  lockedBlockSelection,
  showLockedBlock as showBlock,
  SWAP_CANCELLED,
  type Arrangement,
  type Asset,
  type Layout,
  type Project,
  type ResizeMode,
  type Slot,
} from '../../layout';
import { CoreFailure } from '../commands';
import { UndoHistory } from './history';

export type Section = 'layout' | 'photos' | 'slot' | 'export';

export interface Progress {
  label: string;
  completed?: number;
  total?: number;
  detail?: string;
}

/** A decoded preview: anything the canvas can draw and the library can show. */
export interface Preview {
  image: CanvasImageSource & { width: number; height: number };
  /** The data URL it was decoded from, for <img> elements. */
  url: string;
}

export interface LibraryDrag {
  id: string;
  pointerId: number;
  x: number;
  y: number;
  source: Element;
  active: boolean;
}

export interface Guide {
  axis: 'x' | 'y';
  position: number;
}

export const snapshotOf = (p: Project): string => JSON.stringify(p);

const initialProject = createProject();

export const project = signal<Project>(initialProject);
/** Bumped after every change to `project`, also one made in place. */
export const revision = signal(0);
export const projectPath = signal<string | null>(null);
export const savedSnapshot = signal<string>(snapshotOf(initialProject));
export const canUndo = signal(false);
export const canRedo = signal(false);
export const currentLayoutId = signal<string>(initialProject.layouts[0].id);
export const selectedSlotId = signal<string | null>(null);
export const openSection = signal<Section | null>('layout');
export const selectedAssetIds = signal<string[]>([]);
export const photoFilter = signal<'all' | 'unused'>('all');
export const previews = signal<ReadonlyMap<string, Preview>>(new Map());
export const previewsLoading = signal<ReadonlySet<string>>(new Set());
export const previewGeneration = signal(0);
export const operationProgress = signal<Progress | null>(null);
export const previewProgress = signal<Progress | null>(null);
export const status = signal('Create or open a project to get started.');
export const busy = signal(false);
export const exportDpi = signal(300);
export const arrangement = signal<Arrangement>('grid');
export const resizeMode = signal<ResizeMode>('neighbors');
export const aspectChoice = signal('free');
export const swapSourceSlotId = signal<string | null>(null);
export const libraryDrag = signal<LibraryDrag | null>(null);
export const dropTargetSlotId = signal<string | null>(null);
export const desktopReady = signal(false);

// Canvas and workspace fields.
export const viewZoom = signal(1);
export const spaceHeld = signal(false);
export const guides = signal<readonly Guide[]>([]);

// The locked-slot block keeps its own record (the layout engine edits it);
// these signals mirror it for drawing and for the warning paragraph.
export const lockedWarning = signal('');
export const lockedHighlight = signal<readonly string[]>([]);
export const lockedHighlightSerial = signal(0);
export const lockedBlock = createLockedBlockState(() => syncLockedBlock());

function syncLockedBlock(): void {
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

// ---- Derived values ------------------------------------------------------

export const projectSnapshot = computed(() => {
  void revision.value;
  return snapshotOf(project.value);
});

export const dirty = computed(() => projectSnapshot.value !== savedSnapshot.value);

export function layoutOf(p: Project, id: string): Layout {
  return p.layouts.find((l) => l.id === id) ?? p.layouts[0];
}

/** The shown layout. Read `revision` as well where its contents matter: an
 * edit in place keeps the same object. */
export const currentLayout = computed(() => {
  void revision.value;
  return layoutOf(project.value, currentLayoutId.value);
});

export const selectedSlot = computed<Slot | null>(() => {
  void revision.value;
  const id = selectedSlotId.value;
  if (id === null) return null;
  return currentLayout.value.slots.find((s) => s.id === id) ?? null;
});

export const selectedAsset = computed<Asset | null>(() => {
  const slot = selectedSlot.value;
  if (!slot || slot.assetId == null) return null;
  return project.value.assets.find((a) => a.id === slot.assetId) ?? null;
});

// A set of ids that stays the same object while its members stay the same, so
// what reads it is not redrawn on every edit of the document.
function stableIdSet(ids: () => Iterable<string>) {
  const key = computed(() => {
    void revision.value;
    return [...new Set(ids())].join('\n');
  });
  return computed<ReadonlySet<string>>(() => new Set(key.value === '' ? [] : key.value.split('\n')));
}

export const usedInLayout = stableIdSet(function* () {
  for (const s of currentLayout.value.slots) if (s.assetId != null) yield s.assetId;
});

export const usedAnywhere = stableIdSet(function* () {
  for (const l of project.value.layouts) for (const s of l.slots) if (s.assetId != null) yield s.assetId;
});

export const shownProgress = computed(() => operationProgress.value ?? previewProgress.value);

// ---- Recording -----------------------------------------------------------

export const history = { value: new UndoHistory(savedSnapshot.value) };

function refreshFlags(): void {
  canUndo.value = history.value.canUndo;
  canRedo.value = history.value.canRedo;
}

let recordPending = false;

/** Call after changing the project in place: the change is drawn at once and
 * recorded when the current user action has finished applying its changes. */
export function touch(): void {
  revision.value++;
  if (recordPending) return;
  recordPending = true;
  queueMicrotask(() => {
    recordPending = false;
    recordSnapshot(projectSnapshot.value);
  });
}

/** Applies `change` to the project in place and records it. */
export function edit(change: (p: Project) => void): void {
  change(project.value);
  touch();
}

/** Makes `next` the project (a command's result, an opened or restored document). */
export function replaceProject(next: Project): void {
  project.value = next;
  touch();
}

export function recordSnapshot(snapshot: string): void {
  history.value.observe(snapshot);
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
  history.value.begin(projectSnapshot.value);
  refreshFlags();
}

export function endEditGroup(): void {
  history.value.end(projectSnapshot.value);
  refreshFlags();
}

export function resetHistory(): void {
  if (wheelTimer !== null) clearTimeout(wheelTimer);
  wheelTimer = null;
  history.value.reset(projectSnapshot.value);
  refreshFlags();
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
  const message = error instanceof Error ? error.message : String(error);
  return `Error: ${message}`;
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
  recordSnapshot(projectSnapshot.value);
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

// ---- Selection and shown layout ------------------------------------------

export function selectSlot(id: string): void {
  const text = lockedBlockSelection(lockedBlock, id);
  if (text !== undefined) {
    syncLockedBlock();
    status.value = text;
  }
  batch(() => {
    selectedSlotId.value = id;
    aspectChoice.value = 'free';
    openSection.value = 'slot';
  });
}

export function clearSelection(): void {
  if (gestureHooks.dragActive()) gestureHooks.cancelDrag();
  batch(() => {
    if (swapSourceSlotId.value !== null) {
      swapSourceSlotId.value = null;
      status.value = SWAP_CANCELLED;
    }
    if (selectedSlotId.value !== null && openSection.value === 'slot') openSection.value = 'layout';
    selectedSlotId.value = null;
    aspectChoice.value = 'free';
  });
}

export function showLayout(id: string): void {
  clearLockedBlock();
  currentLayoutId.value = id;
  clearSelection();
}

/** Resolves once the page has had a chance to paint what was just set. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}
