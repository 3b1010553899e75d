// The update-check button of the brand header and the notice below it.

import './update.css';
import { isDesktopShell } from '../bridge';
import {
  checkForUpdates, dismissUpdateNotice, openDownloadPage, updateChecking, updateError, updateNotice,
} from './state';

/** The icon button at the right end of the brand header; a page outside the
 * desktop shell never checks, so it has no button. */
export function UpdateButton() {
  if (!isDesktopShell()) return null;
  const checking = updateChecking.value;
  return (
    <button
      type="button"
      class={checking ? 'icon qb-update-button is-checking' : 'icon qb-update-button'}
      aria-label="Check for updates"
      title="Check for updates"
      disabled={checking}
      onClick={() => void checkForUpdates(false)}
    >
      <svg viewBox="0 0 16 16" aria-hidden="true" focusable="false">
        <path d="M13.2 6.4A5.4 5.4 0 0 0 3.3 5" />
        <path d="M2.8 9.6A5.4 5.4 0 0 0 12.7 11" />
        <path d="M13.4 2.6v3.9H9.5" />
        <path d="M2.6 13.4V9.5h3.9" />
      </svg>
    </button>
  );
}

/** The notice of the last check that had something to say, until dismissed. */
export function UpdateNotice() {
  const notice = updateNotice.value;
  if (!notice) return null;
  const error = updateError.value;
  return (
    <div class={`qb-update-notice is-${notice.kind}`} role="status">
      <div class="qb-update-notice-body">
        <span class="qb-update-notice-text">{notice.text}</span>
        {notice.kind === 'available' && (
          <>
            {' '}
            <button type="button" class="qb-update-download" onClick={() => void openDownloadPage()}>
              Download
            </button>
          </>
        )}
        {error && <p class="qb-update-error">{error}</p>}
      </div>
      <button type="button" class="qb-update-dismiss" aria-label="Dismiss update notice" onClick={dismissUpdateNotice}>
        <svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true" focusable="false">
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </svg>
      </button>
    </div>
  );
}
