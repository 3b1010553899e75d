// The preview queue that fills `previews`: at most three requests at a time,
// abandoned as soon as a newer load starts.

import { signal } from '@preact/signals';
import { imagePreview } from '../commands';
import type { Asset } from '../../layout';
import { failureText, previewProgress, status } from './activity';
import { usedInLayout } from './selection';

/** A decoded preview: anything the canvas can draw and the library can show. */
export interface Preview {
  image: CanvasImageSource & { width: number; height: number };
  /** The data URL it was decoded from, for <img> elements. */
  url: string;
}

export const previews = signal<ReadonlyMap<string, Preview>>(new Map());
export const previewsLoading = signal<ReadonlySet<string>>(new Set());
export const previewGeneration = signal(0);

const MAX_REQUESTS = 3;
export const PREVIEW_UNDISPLAYABLE = 'Preview image could not be displayed';

/** Decodes a data URL into something the canvas can draw. Replaced in unit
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
  if (!options.keepLoaded) previews.value = new Map();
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
        let url = await imagePreview(path, asset.path, asset.width, asset.height, false);
        if (!current()) return;
        let preview: Preview;
        try {
          preview = await decodePreview(url);
        } catch {
          if (!current()) return;
          url = await imagePreview(path, asset.path, asset.width, asset.height, true);
          if (!current()) return;
          preview = await decodePreview(url);
        }
        if (!current()) return;
        const next = new Map(previews.value);
        next.set(asset.id, preview);
        previews.value = next;
      } catch (error) {
        if (!current()) return;
        failure = `${asset.name}: ${failureText(error)}`;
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
