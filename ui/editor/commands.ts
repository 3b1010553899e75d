// The core commands, each with a decoder for its answer. The bridge
// hands back parsed JSON; nothing past this module sees a value that was not
// checked against the shape the command promises.

import { Channel, invoke } from './bridge';
import type { Asset, Layout, Project, Slot } from '../layout';

/** Thrown when the core's answer does not have the promised shape. */
export class MalformedReply extends Error {}

/** A command's refusal: the core's own message, shown unchanged. */
export class CoreFailure extends Error {}

type Decoder<T> = (value: unknown, where: string) => T;

function fail(where: string, what: string): never {
  throw new MalformedReply(`The core sent a malformed answer: ${where} ${what}.`);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function str(o: Record<string, unknown>, key: string, where: string): string {
  const v = o[key];
  if (typeof v !== 'string') fail(`${where}.${key}`, 'is not text');
  return v;
}

function num(o: Record<string, unknown>, key: string, where: string): number {
  const v = o[key];
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(`${where}.${key}`, 'is not a number');
  return v;
}

function bool(o: Record<string, unknown>, key: string, where: string): boolean {
  const v = o[key];
  if (typeof v !== 'boolean') fail(`${where}.${key}`, 'is not true or false');
  return v;
}

function list<T>(o: Record<string, unknown>, key: string, where: string, item: Decoder<T>): T[] {
  const v = o[key];
  if (!Array.isArray(v)) fail(`${where}.${key}`, 'is not a list');
  return v.map((entry, i) => item(entry, `${where}.${key}[${i}]`));
}

function record(value: unknown, where: string): Record<string, unknown> {
  if (!isRecord(value)) fail(where, 'is not an object');
  return value;
}

// Each decoder rebuilds the record in the document's key order, so a snapshot
// of a decoded project is the same text whatever order the answer used.
const decodeAsset: Decoder<Asset> = (value, where) => {
  const o = record(value, where);
  return {
    id: str(o, 'id', where),
    name: str(o, 'name', where),
    path: str(o, 'path', where),
    width: num(o, 'width', where),
    height: num(o, 'height', where),
  };
};

const decodeSlot: Decoder<Slot> = (value, where) => {
  const o = record(value, where);
  const assetId = o.assetId;
  if (assetId !== undefined && assetId !== null && typeof assetId !== 'string') fail(`${where}.assetId`, 'is not text');
  const slot: Record<string, unknown> = { id: str(o, 'id', where) };
  if (assetId !== undefined) slot.assetId = assetId;
  for (const key of ['x', 'y', 'w', 'h', 'rotation', 'zoom', 'panX', 'panY'] as const) slot[key] = num(o, key, where);
  slot.locked = bool(o, 'locked', where);
  return slot as unknown as Slot;
};

const decodeLayout: Decoder<Layout> = (value, where) => {
  const o = record(value, where);
  return {
    id: str(o, 'id', where),
    name: str(o, 'name', where),
    pieces: num(o, 'pieces', where),
    widthCm: num(o, 'widthCm', where),
    heightCm: num(o, 'heightCm', where),
    borderMm: num(o, 'borderMm', where),
    borderColor: str(o, 'borderColor', where),
    slots: list(o, 'slots', where, decodeSlot),
  };
};

export const decodeProject: Decoder<Project> = (value, where = 'project') => {
  const o = record(value, where);
  return {
    version: num(o, 'version', where),
    assets: list(o, 'assets', where, decodeAsset),
    layouts: list(o, 'layouts', where, decodeLayout),
  };
};

const decodeNull: Decoder<null> = (value, where) => {
  if (value !== null) fail(where, 'is not null');
  return null;
};

export interface UpdateTarget {
  platform: string;
  arch: string;
}

const decodeUpdateTarget: Decoder<UpdateTarget> = (value, where) => {
  const o = record(value, where);
  return { platform: str(o, 'platform', where), arch: str(o, 'arch', where) };
};

export interface ImportProgress {
  completed: number;
  total: number;
  name: string;
}

export const decodeImportProgress: Decoder<ImportProgress> = (value, where = 'import progress') => {
  const o = record(value, where);
  return { completed: num(o, 'completed', where), total: num(o, 'total', where), name: str(o, 'name', where) };
};

export type ExportProgress = { phase: 'rendering'; completed: number; total: number } | { phase: string };

export const decodeExportProgress: Decoder<ExportProgress> = (value, where = 'export progress') => {
  const o = record(value, where);
  const phase = str(o, 'phase', where);
  if (phase === 'rendering') return { phase, completed: num(o, 'completed', where), total: num(o, 'total', where) };
  return { phase };
};

async function call<T>(command: string, args: Record<string, unknown>, decode: Decoder<T>): Promise<T> {
  let reply: unknown;
  try {
    reply = await invoke<unknown>(command, args);
  } catch (error) {
    throw new CoreFailure(error instanceof Error ? error.message : String(error));
  }
  return decode(reply, command);
}

/** A progress channel whose messages are decoded before `onmessage` sees them;
 * a malformed message is dropped, since progress is only ever shown. */
export function progressChannel<T>(decode: Decoder<T>, onmessage: (message: T) => void): Channel<unknown> {
  const channel = new Channel<unknown>();
  channel.onmessage = (raw) => {
    let message: T;
    try {
      message = decode(raw, 'progress');
    } catch {
      return;
    }
    onmessage(message);
  };
  return channel;
}

export const openProject = (path: string) => call('open_project', { path }, decodeProject);

export const saveProjectAt = (path: string, project: Project) =>
  call('save_project', { path, project }, decodeNull);

export const saveProjectAs = (oldPath: string, newPath: string, project: Project) =>
  call('save_project_as', { oldPath, newPath, project }, decodeNull);

export interface ImportTarget {
  layoutId: string;
  slotId: string;
}

export const importImages = (
  path: string,
  project: Project,
  sources: string[],
  onProgress: Channel<unknown>,
  target?: ImportTarget,
) => call('import_images', target ? { path, project, sources, onProgress, target } : { path, project, sources, onProgress }, decodeProject);

/** A preview file of the project's cache and the page's address for it. */
export interface PreviewFile {
  file: string;
  url: string;
}

const decodePreviewFile: Decoder<PreviewFile> = (value, where) => {
  const o = record(value, where);
  return { file: str(o, 'file', where), url: str(o, 'url', where) };
};

/** The 512-pixel preview, or with `detail` the 2048-pixel rendition for close zoom. */
export const previewFile = (path: string, relative: string, width: number, height: number, regenerate = false, detail = false) =>
  call('preview_file', { path, relative, width, height, regenerate, detail }, decodePreviewFile);

export const exportLayout = (
  path: string,
  project: Project,
  layoutId: string,
  output: string,
  dpi: number,
  onProgress: Channel<unknown>,
  bleedMm = 0,
) =>
  // Without a bleed the request is the same as it always was.
  call('export_layout', bleedMm > 0 ? { path, project, layoutId, output, dpi, onProgress, bleedMm } : { path, project, layoutId, output, dpi, onProgress }, decodeNull);

/** The puzzle check's answer: pieces are numbered row by row from 0. */
export interface PuzzleCheckResult {
  columns: number;
  rows: number;
  flat: number[];
  lookAlike: number[];
  flatShare: number;
  lookAlikeShare: number;
}

const pieceIndex: Decoder<number> = (value, where) => {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) fail(where, 'is not a piece number');
  return value;
};

const decodePuzzleCheck: Decoder<PuzzleCheckResult> = (value, where) => {
  const o = record(value, where);
  return {
    columns: num(o, 'columns', where),
    rows: num(o, 'rows', where),
    flat: list(o, 'flat', where, pieceIndex),
    lookAlike: list(o, 'lookAlike', where, pieceIndex),
    flatShare: num(o, 'flatShare', where),
    lookAlikeShare: num(o, 'lookAlikeShare', where),
  };
};

export const puzzleCheck = (path: string, project: Project, layoutId: string, onProgress: Channel<unknown>) =>
  call('puzzle_check', { path, project, layoutId, onProgress }, decodePuzzleCheck);

export const updateTarget = () => call('update_target', {}, decodeUpdateTarget);

export const dragPositionsAreLogical = () =>
  call('drag_positions_are_logical', {}, (v, where) => {
    if (typeof v !== 'boolean') fail(where, 'is not true or false');
    return v;
  });
