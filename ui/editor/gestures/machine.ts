// The pointer gestures of the layout canvas and the canvas area: one small
// state per gesture, each with press, move, up and cancel, switching by name.
// A drag marks the history when it starts; each frame applies it to the
// project as it was at the press, and a cancel publishes that value back. The page's elements stay behind `GestureHost`,
// so the same states run under a test driver.

import { batch } from '@preact/signals';
import type { Slot } from '../../layout';
import { handleAtPointIn, slotAtPointIn } from '../canvas/hit';
import { swapWithSlot } from '../canvas/keys';
import { busy, dragMoves, guides, resizeMode, setStatus, spaceHeld } from '../state/activity';
import { editFrom, layoutOf, project, replaceProject } from '../state/document';
import { beginEditGroup, endEditGroup } from '../state/history';
import {
  aspectChoice,
  clearSelection,
  currentLayout,
  selectedSlot,
  selectSlot,
  swapSourceSlotId,
} from '../state/selection';
import { updateDrag, type CanvasDrag, type DragKind } from './drag';
import type { GestureHost, PointerInput } from './host';

export type { CaptureTarget, GestureHost, PointerInput } from './host';

export const MOVE_NEEDS_LAYER = 'Switch to Layer mode to move a slot.';

/** A pointer's travel from its press before a drag counts as moved, in CSS pixels. */
export const DRAG_THRESHOLD = 3;

const MAIN_BUTTON = 0;
const MIDDLE_BUTTON = 1;

interface WorkspacePan {
  pointerId: number;
  x: number;
  y: number;
  left: number;
  top: number;
}

interface PendingPosition {
  x: number;
  y: number;
  disableSnap: boolean;
}

export type StateName = 'idle' | 'pressed' | 'resizing' | 'moving' | 'rotating' | 'panning' | 'workspacePanning';
const EDITING: ReadonlySet<StateName> = new Set(['resizing', 'moving', 'rotating', 'panning']);

interface GestureState {
  readonly name: StateName;
  /** Answers whether the press was taken, so its default action is suppressed. */
  press?(p: PointerInput, onCanvas: boolean): boolean;
  move?(p: PointerInput): void;
  up?(p: PointerInput): void;
  /** The system took the pointer away, or the selection was cleared. */
  cancel?(): void;
}

const DRAG_STATES: Record<DragKind, StateName> = {
  resize: 'resizing',
  move: 'moving',
  rotate: 'rotating',
  pan: 'panning',
};

const commandHeld = (p: PointerInput) => p.metaKey || p.ctrlKey;

export class Gestures {
  private state: GestureState;
  private readonly states: Record<StateName, GestureState>;
  private drag: CanvasDrag | null = null;
  private pan: WorkspacePan | null = null;
  private pending: PendingPosition | null = null;
  private frame: number | null = null;

  constructor(private readonly host: GestureHost) {
    const dragging = (name: StateName): GestureState => ({
      name,
      move: (p) => {
        if (!this.isDragPointer(p)) return;
        this.pending = { x: p.clientX, y: p.clientY, disableSnap: commandHeld(p) };
        this.scheduleFrame();
      },
      up: (p) => {
        if (!this.isDragPointer(p)) return;
        this.pending = { x: p.clientX, y: p.clientY, disableSnap: commandHeld(p) };
        this.applyPending();
        this.endDrag(false);
      },
      cancel: () => this.endDrag(true),
    });
    this.states = {
      idle: { name: 'idle', press: (p, onCanvas) => this.pressIdle(p, onCanvas) },
      pressed: {
        name: 'pressed',
        move: (p) => {
          const drag = this.drag!;
          if (!this.isDragPointer(p) || !this.beyondThreshold(p)) return;
          drag.moved = true;
          this.transition(DRAG_STATES[drag.kind]);
          this.state.move!(p);
        },
        up: (p) => {
          const drag = this.drag!;
          if (!this.isDragPointer(p)) return;
          if (!this.beyondThreshold(p)) return this.endDrag(false);
          drag.moved = true;
          this.transition(DRAG_STATES[drag.kind]);
          this.state.up!(p);
        },
        cancel: () => this.endDrag(true),
      },
      resizing: dragging('resizing'),
      moving: dragging('moving'),
      rotating: dragging('rotating'),
      panning: dragging('panning'),
      workspacePanning: {
        name: 'workspacePanning',
        move: (p) => {
          const pan = this.pan!;
          if (p.pointerId !== pan.pointerId) return;
          this.host.scrollTo(pan.left - (p.clientX - pan.x), pan.top - (p.clientY - pan.y));
        },
        up: (p) => {
          if (p.pointerId === this.pan!.pointerId) this.endWorkspacePan();
        },
        cancel: () => this.endWorkspacePan(),
      },
    };
    this.state = this.states.idle;
  }

  get stateName(): StateName {
    return this.state.name;
  }

  /** Whether a drag on the layout canvas is under way (pressed or dragging). */
  get dragActive(): boolean {
    return this.drag !== null;
  }

  /** A press on the canvas area; `onCanvas` when it landed on the layout canvas itself. */
  press(p: PointerInput, onCanvas: boolean): boolean {
    return this.state.press?.(p, onCanvas) ?? false;
  }

  move(p: PointerInput): void {
    this.state.move?.(p);
  }

  up(p: PointerInput): void {
    this.state.up?.(p);
  }

  /** The system cancelled a pointer: only the one that drags or pans counts. */
  pointerCancel(p: Pick<PointerInput, 'pointerId'>): void {
    const owner = this.drag?.pointerId ?? this.pan?.pointerId;
    if (owner === p.pointerId) this.state.cancel?.();
  }

  /** Ends a canvas drag as cancelled (Escape, undo, a cleared selection). */
  cancelDrag(): void {
    if (this.drag) this.state.cancel?.();
  }

  /** Ends whatever runs, as cancelled: the elements are going away. */
  dispose(): void {
    this.state.cancel?.();
  }

  private transition(name: StateName): void {
    const was = EDITING.has(this.state.name);
    this.state = this.states[name];
    if (was !== EDITING.has(name)) this.host.dragging?.(!was);
  }

  private isDragPointer(p: PointerInput): boolean {
    return this.drag !== null && p.pointerId === this.drag.pointerId;
  }

  private beyondThreshold(p: PointerInput): boolean {
    const drag = this.drag!;
    return Math.hypot(p.clientX - drag.x, p.clientY - drag.y) >= DRAG_THRESHOLD;
  }

  private pressIdle(p: PointerInput, onCanvas: boolean): boolean {
    if (busy.value) return false;
    const selected = selectedSlot.value;
    // Decided on the state before the press changes anything, so one press
    // never both selects and pans.
    if (!selected && (p.button === MIDDLE_BUTTON || (p.button === MAIN_BUTTON && spaceHeld.value))) {
      const { left, top } = this.host.scrollOffsets();
      this.pan = { pointerId: p.pointerId, x: p.clientX, y: p.clientY, left, top };
      this.host.capture('area', p.pointerId);
      this.transition('workspacePanning');
      return true;
    }
    if (!onCanvas || p.button !== MAIN_BUTTON) return false;
    return this.pressCanvas(p, selected);
  }

  private pressCanvas(p: PointerInput, selected: Slot | null): boolean {
    const layout = currentLayout.value;
    const box = this.host.canvasBox();
    const under = slotAtPointIn(box, layout.slots, p.clientX, p.clientY);
    if (swapSourceSlotId.value !== null) {
      if (!under || under.id === swapSourceSlotId.value) clearSelection();
      else swapWithSlot(under);
      return false;
    }
    const edge = selected ? handleAtPointIn(box, { x: p.clientX, y: p.clientY }, selected) : null;
    if (!edge && (!selected || under?.id !== selected.id)) {
      if (under) selectSlot(under.id);
      else clearSelection();
      return false;
    }
    const slot = selected!;
    if (!edge && p.altKey && resizeMode.value !== 'free') {
      setStatus(MOVE_NEEDS_LAYER);
      return false;
    }
    const kind: DragKind = edge ? 'resize' : dragMoves(p.altKey) ? 'move' : commandHeld(p) ? 'rotate' : 'pan';
    beginEditGroup();
    this.drag = {
      kind,
      id: slot.id,
      pointerId: p.pointerId,
      x: p.clientX,
      y: p.clientY,
      base: project.value,
      layout,
      original: slot,
      slots: layout.slots,
      edge,
      width: box.width,
      height: box.height,
      moved: false,
    };
    this.host.capture('canvas', p.pointerId);
    this.transition('pressed');
    return true;
  }

  private scheduleFrame(): void {
    if (this.frame !== null) return;
    this.frame = this.host.requestFrame(() => {
      this.frame = null;
      this.applyPending();
    });
  }

  /** Applies the latest pending position, however many moves came before it. */
  private applyPending(): void {
    const drag = this.drag;
    const at = this.pending;
    if (!drag || !at) return;
    this.pending = null;
    const ctx = { mode: resizeMode.value, assets: drag.base.assets, pixels: this.host.canvasPixels() };
    batch(() => {
      const result = editFrom(drag.base, (draft) =>
        updateDrag(drag, layoutOf(draft, drag.layout.id).slots, at.x - drag.x, at.y - drag.y, at.disableSnap, ctx),
      );
      guides.value = result.guides;
      if (result.resetAspect) aspectChoice.value = 'free';
      if (result.status !== undefined) setStatus(result.status);
    });
  }

  private endDrag(cancelled: boolean): void {
    const drag = this.drag!;
    if (this.frame !== null) this.host.cancelFrame(this.frame);
    this.frame = null;
    this.pending = null;
    batch(() => {
      if (cancelled) replaceProject(drag.base);
      guides.value = [];
    });
    this.drag = null;
    this.transition('idle');
    endEditGroup();
    this.host.release('canvas', drag.pointerId);
    // Neither cancelled nor moved: a click on the selected slot, which deselects it.
    if (!cancelled && !drag.moved) clearSelection();
  }

  private endWorkspacePan(): void {
    const pan = this.pan!;
    this.pan = null;
    this.transition('idle');
    this.host.release('area', pan.pointerId);
  }
}
