import type { Layout, Project, Slot } from './types';

export interface PuzzleSize {
  pieces: number;
  widthCm: number;
  heightCm: number;
}

/** Preset sizes in landscape form; a layout may hold them swapped (portrait). */
export const puzzleSizes: readonly PuzzleSize[] = Object.freeze([
  { pieces: 49, widthCm: 18, heightCm: 18 },
  { pieces: 100, widthCm: 49, heightCm: 36 },
  { pieces: 200, widthCm: 49, heightCm: 36 },
  { pieces: 500, widthCm: 49, heightCm: 36 },
  { pieces: 1000, widthCm: 70, heightCm: 50 },
  { pieces: 2000, widthCm: 98, heightCm: 75 },
].map((size) => Object.freeze(size)));

export const UNTITLED_LAYOUT = 'Untitled layout';

/** The label of a puzzle-size option: "{pieces} pieces · {widthCm} × {heightCm} cm". */
export function puzzleSizeLabel(size: PuzzleSize): string {
  return `${size.pieces} pieces · ${size.widthCm} × ${size.heightCm} cm`;
}

/** A random version-4 UUID in its lower-case 36-character form. */
export function newId(): string {
  return globalThis.crypto.randomUUID();
}

export function createProject(): Project {
  return { version: 1, assets: [], layouts: [createLayout()] };
}

export function createLayout(): Layout {
  const first = puzzleSizes[0];
  return {
    id: newId(),
    name: 'Layout 1',
    pieces: first.pieces,
    widthCm: first.widthCm,
    heightCm: first.heightCm,
    borderMm: 2,
    borderColor: '#ffffff',
    slots: [],
  };
}

export function createSlot(photo: { id: string }, x: number, y: number, w: number, h: number): Slot {
  return { id: newId(), assetId: photo.id, x, y, w, h, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false };
}

/** A slot with no photo, shown as an empty cell until a photo is dropped onto it. */
export function createEmptySlot(x: number, y: number, w: number, h: number): Slot {
  return { id: newId(), assetId: null, x, y, w, h, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false };
}

/**
 * A copy of `layout` with fresh ids for itself and every slot, named
 * "{name} copy", then "{name} copy 2", "{name} copy 3" ... whichever no layout
 * of `layouts` bears yet. The caller appends it to the project.
 */
export function duplicateLayout(layout: Layout, layouts: readonly Layout[]): Layout {
  const base = `${layout.name === '' ? UNTITLED_LAYOUT : layout.name} copy`;
  const taken = new Set(layouts.map((other) => other.name));
  let name = base;
  for (let n = 2; taken.has(name); n++) name = `${base} ${n}`;
  return {
    ...layout,
    id: newId(),
    name,
    slots: layout.slots.map((slot) => ({ ...slot, id: newId() })),
  };
}
