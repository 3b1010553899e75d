// The project document as the page holds it. Keys and field order match the
// project file, so JSON.stringify of these records is the wire form.

export interface Project {
  version: number;
  assets: Asset[];
  layouts: Layout[];
}

export interface Asset {
  id: string;
  name: string;
  path: string;
  width: number;
  height: number;
}

export interface Layout {
  id: string;
  name: string;
  /** Piece count of the chosen puzzle size; 0 is a custom size. */
  pieces: number;
  widthCm: number;
  heightCm: number;
  borderMm: number;
  borderColor: string;
  /** Stacking order: a later slot is drawn over an earlier one. */
  slots: Slot[];
}

/** Geometry is in fractions of the layout's width (x, w) and height (y, h). */
export interface Slot {
  id: string;
  /** Absent or null for an empty slot. */
  assetId?: string | null;
  x: number;
  y: number;
  w: number;
  h: number;
  rotation: number;
  zoom: number;
  panX: number;
  panY: number;
  locked: boolean;
}

/** Anything with a pixel size; the generators only use its proportions. */
export interface Photo {
  width: number;
  height: number;
}

/** "neighbors" is shown as Shove, "free" as Layer. */
export type ResizeMode = 'neighbors' | 'free';
export type Axis = 'w' | 'h';
/** The edge that moves: the left/top ("start") or right/bottom ("end"). */
export type Edge = 'start' | 'end';
/** "shapes" is shown as Keep photo shapes. */
export type Arrangement = 'grid' | 'mixed' | 'shapes';

export interface SizeRequest {
  axis: Axis;
  value: number;
  edge?: Edge;
}

export interface RatioRequest {
  /** Wanted normalised ratio w/h of the target slot. */
  ratio: number;
}

export type SolveRequest = SizeRequest | RatioRequest;

/** Normalised ratio w/h that a locked slot must keep, by slot id. */
export type LockedRatios = ReadonlyMap<string, number>;

/** A geometric rectangle in layout fractions. */
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
