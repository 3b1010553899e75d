// The editor's update-check fields and the actions behind the update-check
// button and the notice. A check runs beside everything else: it never sets
// the editor's busy flag and long actions do not stop it.

import { messageOf } from '../../layout';
import { signal } from '@preact/signals';
import { appVersion, openUrl } from '../bridge';
import { updateTarget } from '../commands';
import { desktopReady } from '../state/activity';
import { downloadPageUrl, fetchUpdateStatus } from './check';

export interface UpdateNoticeRecord {
  kind: 'available' | 'info' | 'error';
  text: string;
}

/** Set while a check runs; keeps two checks from running at once. */
export const updateChecking = signal(false);
/** The notice below the brand header, or null when none is shown. */
export const updateNotice = signal<UpdateNoticeRecord | null>(null);
/** Why the download page could not be opened; empty when it could. */
export const updateError = signal('');

/** Runs one check, unless one runs already. An automatic check (the one at
 * start) shows only a newer release and stays silent otherwise; a check the
 * user asked for also reports that the program is up to date, that no release
 * exists for this platform, and failures. Failures always reach the
 * developer log. */
export async function checkForUpdates(automatic: boolean): Promise<void> {
  if (updateChecking.value) return;
  updateChecking.value = true;
  try {
    const [installed, target] = await Promise.all([appVersion(), updateTarget()]);
    const status = await fetchUpdateStatus(installed, target);
    // The page may have been torn down while the check ran.
    if (!desktopReady.value) return;
    if (status.kind === 'available') {
      updateNotice.value = { kind: 'available', text: `QuiltBox ${status.version} is available.` };
    } else if (!automatic) {
      updateNotice.value = {
        kind: 'info',
        text: status.kind === 'current'
          ? `QuiltBox ${installed} is up to date.`
          : 'No release is available for this platform yet.',
      };
    }
    updateError.value = '';
  } catch (reason) {
    const text = messageOf(reason);
    console.error(`Update check failed: ${text}`);
    if (desktopReady.value && !automatic) {
      updateNotice.value = { kind: 'error', text: `Update check failed: ${text}` };
    }
  } finally {
    updateChecking.value = false;
  }
}

/** Opens the download page in the user's browser; a failure is shown inside
 * the notice, which stays. */
export async function openDownloadPage(): Promise<void> {
  try {
    await openUrl(downloadPageUrl);
    updateError.value = '';
  } catch (reason) {
    updateError.value = `Cannot open download page: ${messageOf(reason)}`;
  }
}

export function dismissUpdateNotice(): void {
  updateNotice.value = null;
  updateError.value = '';
}
