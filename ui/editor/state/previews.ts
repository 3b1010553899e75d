// The preview queue that fills `previews`, and the few close-zoom renditions
// kept beside it. Previews arrive as addresses of the program's own scheme:
// the picture's bytes never cross the bridge, and the web view decodes them
// off the main thread, so eight requests may be under way at once. A newer
// load abandons an older one.

import { signal } from '@preact/signals';
import { CoreFailure, previewFile } from '../commands';
import type { Asset } from '../../layout';
import { failureText, previewProgress, status } from './activity';
import { resetPlacements, wantFaces } from './faces';
import { usedInLayout } from './selection';

/** A decoded preview: anything the canvas can draw and the library can show. */
export interface Preview {
  image: CanvasImageSource & { width: number; height: number };
  /** The address it was decoded from, for <img> elements. */
  url: string;
}

export const previews = signal<ReadonlyMap<string, Preview>>(new Map());
/** Why a photo's preview could not be made: its media file is gone, or it is
 * there but cannot be read as the photo (damaged, changed, not a file). */
export type PreviewFault = 'missing' | 'unreadable';

// The system's words for a name with nothing behind it, as the core passes
// them on: only then is the file gone, rather than kept from the program.
const NOT_FOUND = 'No such file or directory';

export function previewFault(asset: Asset, error: unknown): PreviewFault {
  if (!(error instanceof CoreFailure)) return 'unreadable';
  const text = error.message;
  // The Media folder itself may be gone: the project file was moved without it.
  const gone = text === `Missing media ${asset.path}: ${NOT_FOUND}` || text === `Cannot access Media folder: ${NOT_FOUND}`;
  return gone ? 'missing' : 'unreadable';
}

/** Photos whose preview could not be made, by asset id. */
export const previewFailed = signal<ReadonlyMap<string, PreviewFault>>(new Map());
export const previewsLoading = signal<ReadonlySet<string>>(new Set());
export const previewGeneration = signal(0);

const MAX_REQUESTS = 8;
export const PREVIEW_UNDISPLAYABLE = 'Preview image could not be displayed';

/** Decodes a preview's address into something the canvas can draw. Replaced in unit
 * tests, where no image decoder exists. */
export let decodePreview = async (url: string): Promise<Preview> => {
  const img = new Image();
  img.src = url;
  try {
    await img.decode();
  } catch {
    throw new Error(PREVIEW_UNDISPLAYABLE);
  }
  if (img.naturalWidth === 0 || img.naturalHeight === 0) throw new Error(PREVIEW_UNDISPLAYABLE);
  return { image: img, url };
};

export function setPreviewDecoder(decoder: (url: string) => Promise<Preview>): void {
  decodePreview = decoder;
}

export interface LoadOptions {
  keepLoaded?: boolean;
  reloadAll?: boolean;
}

/** Loads the previews of `assets` from the project at `path`. Resolves when
 * this load has ended, also when a newer one took over. */
export async function loadPreviews(path: string, assets: readonly Asset[], options: LoadOptions = {}): Promise<void> {
  const load = ++previewGeneration.value;
  const current = () => previewGeneration.value === load;
  if (!options.keepLoaded) {
    previews.value = new Map();
    resetPlacements();
  }
  details.clear();
  detailPreviews.value = new Map();
  const work = options.reloadAll ? [...assets] : assets.filter((a) => !previews.value.has(a.id));
  // The photos of the shown layout first, so the canvas fills before the
  // library's other photos arrive; the rest keep their order.
  const shown = usedInLayout.value;
  work.sort((a, b) => Number(shown.has(b.id)) - Number(shown.has(a.id)));
  previewsLoading.value = new Set(work.map((a) => a.id));
  let completed = 0;
  const total = work.length;
  previewProgress.value = total === 0 ? null : { label: 'Preparing previews', completed, total };
  const failures: string[] = [];
  let cursor = 0;

  const worker = async () => {
    while (current()) {
      const asset = work[cursor++];
      if (!asset) return;
      let failure: string | null = null;
      try {
        let url = (await previewFile(path, asset.path, asset.width, asset.height, false)).url;
        if (!current()) return;
        let preview: Preview;
        try {
          preview = await decodePreview(url);
        } catch {
          if (!current()) return;
          url = (await previewFile(path, asset.path, asset.width, asset.height, true)).url;
          if (!current()) return;
          preview = await decodePreview(url);
        }
        if (!current()) return;
        const next = new Map(previews.value);
        next.set(asset.id, preview);
        previews.value = next;
        wantFaces(path, asset);
        if (previewFailed.value.has(asset.id)) {
          const failed = new Map(previewFailed.value);
          failed.delete(asset.id);
          previewFailed.value = failed;
        }
      } catch (error) {
        if (!current()) return;
        failure = `${asset.name}: ${failureText(error)}`;
        previewFailed.value = new Map(previewFailed.value).set(asset.id, previewFault(asset, error));
      }
      if (failure !== null) failures.push(failure);
      const loading = new Set(previewsLoading.value);
      loading.delete(asset.id);
      previewsLoading.value = loading;
      completed++;
      previewProgress.value = { label: 'Preparing previews', completed, total };
    }
  };

  await Promise.all(Array.from({ length: Math.min(MAX_REQUESTS, work.length) }, worker));
  if (!current()) return;
  previewProgress.value = null;
  if (failures.length > 0) status.value = `Some photos could not be loaded:\n${failures.join('\n')}`;
}

/** Close-zoom renditions by asset id, the most recently wanted last. */
export const detailPreviews = signal<ReadonlyMap<string, Preview>>(new Map());
/** Renditions of 2048 pixels cost 16 MiB each once decoded: a few suffice
 * for the photos a user zooms into one after another. */
export const MAX_DETAILS = 8;
// Requests under way or done for the current load, by asset id.
const details = new Set<string>();

/**
 * Asks for `asset`'s close-zoom rendition unless it is loaded or on its way;
 * on a failure the preview stays in use.
 */
export async function wantDetail(path: string, asset: Asset): Promise<void> {
  const loaded = detailPreviews.value.get(asset.id);
  if (loaded) {
    // Most recently wanted last, so the oldest is the one dropped.
    const next = new Map(detailPreviews.value);
    next.delete(asset.id);
    next.set(asset.id, loaded);
    if ([...detailPreviews.value.keys()].at(-1) !== asset.id) detailPreviews.value = next;
    return;
  }
  if (details.has(asset.id)) return;
  details.add(asset.id);
  const load = previewGeneration.value;
  try {
    const { url } = await previewFile(path, asset.path, asset.width, asset.height, false, true);
    const preview = await decodePreview(url);
    if (previewGeneration.value !== load) return;
    const next = new Map(detailPreviews.value);
    next.set(asset.id, preview);
    for (const id of next.keys()) {
      if (next.size <= MAX_DETAILS) break;
      next.delete(id);
      details.delete(id);
    }
    detailPreviews.value = next;
  } catch {
    // Not asked again until the next load: the preview serves meanwhile.
  }
}
