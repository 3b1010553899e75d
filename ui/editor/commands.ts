// The core commands, each with the schema of its answer. The bridge hands
// back parsed JSON; nothing past this module sees a value that was not
// checked against the shape the command promises.

import { Channel, invoke } from './bridge';
import { messageOf, type Asset, type Layout, type PhotoBox, type PhotoFaces, type Project, type Slot } from '../layout';
import { check, finite, flag, list, record, text, v, type Schema } from './schema';

/** Thrown when the core's answer does not have the promised shape. */
export class MalformedReply extends Error {}

/** A command's refusal: the core's own message, shown unchanged. */
export class CoreFailure extends Error {}

type Decoder<T> = (value: unknown, where: string) => T;

function fail(where: string, what: string): never {
  throw new MalformedReply(`The core sent a malformed answer: ${where} ${what}.`);
}

/** The decoder of answers that `schema` checks. */
function decoder<T>(schema: Schema<T>): Decoder<T> {
  return (value, where) => {
    const checked = check(schema, value);
    if (!checked.ok) fail(`${where}${checked.where}`, checked.what);
    return checked.value;
  };
}

// Each record is rebuilt in the document's key order, so a snapshot of a
// decoded project is the same text whatever order the answer used.
const asset: Schema<Asset> = record({ id: text, name: text, path: text, width: finite, height: finite });

const slot: Schema<Slot> = record({
  id: text,
  assetId: v.optional(v.nullable(text)),
  x: finite,
  y: finite,
  w: finite,
  h: finite,
  rotation: finite,
  zoom: finite,
  panX: finite,
  panY: finite,
  locked: flag,
});

const layout: Schema<Layout> = record({
  id: text,
  name: text,
  pieces: finite,
  widthCm: finite,
  heightCm: finite,
  borderMm: finite,
  borderColor: text,
  slots: list(slot),
});

const project: Schema<Project> = record({ version: finite, assets: list(asset), layouts: list(layout) });

export const decodeProject: Decoder<Project> = (value, where = 'project') => decoder(project)(value, where);

const decodeNull = decoder(v.null('is not null'));

export interface UpdateTarget {
  platform: string;
  arch: string;
}

const decodeUpdateTarget = decoder<UpdateTarget>(record({ platform: text, arch: text }));

export interface ImportProgress {
  completed: number;
  total: number;
  name: string;
}

export const decodeImportProgress = decoder<ImportProgress>(record({ completed: finite, total: finite, name: text }));

export type ExportProgress = { phase: 'rendering'; completed: number; total: number } | { phase: string };

const rendering = record({ phase: v.literal('rendering'), completed: finite, total: finite });
const otherPhase = record({ phase: text });

export const decodeExportProgress: Decoder<ExportProgress> = (value, where) =>
  decoder(otherPhase)(value, where).phase === 'rendering' ? decoder(rendering)(value, where) : decoder(otherPhase)(value, where);

async function call<T>(command: string, args: Record<string, unknown>, decode: Decoder<T>): Promise<T> {
  let reply: unknown;
  try {
    reply = await invoke<unknown>(command, args);
  } catch (error) {
    throw new CoreFailure(messageOf(error));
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

const decodePreviewFile = decoder<PreviewFile>(record({ file: text, url: text }));

/** The 512-pixel preview, or with `detail` the 2048-pixel rendition for close zoom. */
export const previewFile = (path: string, relative: string, width: number, height: number, regenerate = false, detail = false) =>
  call('preview_file', { path, relative, width, height, regenerate, detail }, decodePreviewFile);

/** Whether `locate_media` copied the photo back; false when it was back already. */
export interface LocatedMedia {
  copied: boolean;
}

const decodeLocatedMedia = decoder<LocatedMedia>(record({ copied: flag }));

/** Puts the missing media file of asset `assetId` back from `source`, when that is the same photo. */
export const locateMedia = (path: string, project: Project, assetId: string, source: string) =>
  call('locate_media', { path, project, assetId, source }, decodeLocatedMedia);

export const exportLayout = (
  path: string,
  project: Project,
  layoutId: string,
  output: string,
  dpi: number,
  onProgress: Channel<unknown>,
  bleedMm = 0,
  cmyk = false,
) =>
  // Without a bleed or CMYK the request is the same as it always was.
  call('export_layout', {
    path, project, layoutId, output, dpi, onProgress, ...(bleedMm > 0 ? { bleedMm } : {}), ...(cmyk ? { cmyk } : {}),
  }, decodeNull);

/** The puzzle check's answer: pieces are numbered row by row from 0. */
export interface PuzzleCheckResult {
  columns: number;
  rows: number;
  flat: number[];
  lookAlike: number[];
  flatShare: number;
  lookAlikeShare: number;
}

const pieceIndex = v.pipe(
  v.number('is not a piece number'),
  v.integer('is not a piece number'),
  v.minValue(0, 'is not a piece number'),
);

const decodePuzzleCheck = decoder<PuzzleCheckResult>(
  record({
    columns: finite,
    rows: finite,
    flat: list(pieceIndex),
    lookAlike: list(pieceIndex),
    flatShare: finite,
    lookAlikeShare: finite,
  }),
);

export const puzzleCheck = (path: string, project: Project, layoutId: string, onProgress: Channel<unknown>) =>
  call('puzzle_check', { path, project, layoutId, onProgress }, decodePuzzleCheck);

// Boxes are fractions of the photo: four numbers from 0 to 1.
const fraction = v.pipe(v.number('is not a fraction'), v.minValue(0, 'is not a fraction'), v.maxValue(1, 'is not a fraction'));
const photoBox: Schema<PhotoBox> = v.pipe(
  v.strictTuple([fraction, fraction, fraction, fraction], 'is not a box of four fractions'),
  v.transform(([x, y, w, h]) => ({ x, y, w, h })),
);

const decodePhotoFaces = decoder<PhotoFaces>(record({ faces: list(photoBox), salient: photoBox }));

export const imageFaces = (path: string, relative: string, width: number, height: number) =>
  call('image_faces', { path, relative, width, height }, decodePhotoFaces);

export const updateTarget = () => call('update_target', {}, decodeUpdateTarget);

export const dragPositionsAreLogical = () => call('drag_positions_are_logical', {}, decoder(flag));
