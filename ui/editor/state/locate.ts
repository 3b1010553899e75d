// Finding a photo whose media file is gone: the user points at the original,
// the core puts it back into Media when it is the same photo, and its
// previews load again. The project itself does not change, so nothing here
// is an edit or an undo step.

import { computed } from '@preact/signals';
import { openDialog } from '../bridge';
import { locateMedia } from '../commands';
import { status } from './activity';
import { project, projectPath } from './document';
import { chosenIn, startFolder } from './desktop';
import { PHOTO_FILTERS } from './photos';
import { loadPreviews, previewFailed, previews } from './previews';
import { selectedAsset } from './selection';

/** The selected slot's photo when its media file is missing. */
export const selectedPhotoMissing = computed(() => {
  const asset = selectedAsset.value;
  return asset !== null && previewFailed.value.get(asset.id) === 'missing' ? asset : null;
});

/** "Locate photo…" in Slot properties; run through runBusy. */
export async function locateSelectedPhoto(): Promise<void> {
  const asset = selectedPhotoMissing.value;
  const path = projectPath.value;
  if (asset === null || path === null) return;
  const chosen = await openDialog({ title: 'Locate photo', filters: PHOTO_FILTERS, defaultPath: startFolder('import') });
  if (chosen === null) return;
  chosenIn('import', chosen);
  const { copied } = await locateMedia(path, project.value, asset.id, chosen);
  // Every photo without a preview is asked for again, the failed ones too;
  // a newer load of all of them would otherwise abandon this one's.
  await loadPreviews(path, project.value.assets, { keepLoaded: true });
  if (previews.value.has(asset.id)) {
    status.value = copied ? `Found ${asset.name}: the photo is back in the project.` : `${asset.name} is back in the project.`;
  }
}
