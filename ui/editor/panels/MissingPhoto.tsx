import { runBusy } from '../state/activity';
import { locateSelectedPhoto, selectedPhotoMissing } from '../state/locate';
import './print-checks.css';

/** For a selected slot whose photo file is gone: what happened, and the way to find it again. */
export function MissingPhoto() {
  const asset = selectedPhotoMissing.value;
  if (asset === null) return null;
  return (
    <div class="missing-photo">
      <p class="missing-photo-text" role="alert">
        Photo missing: {asset.name}. Its copy in the project’s Media folder is gone.
      </p>
      <button
        type="button"
        title="Choose the original photo to put it back into the project"
        onClick={() => runBusy(locateSelectedPhoto)}
      >
        Locate photo…
      </button>
    </div>
  );
}
