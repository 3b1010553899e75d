// The update check as the rest of the editor (and the end-to-end harness) reaches it.
export { fetchUpdateStatus, manifestUrl, downloadPageUrl, type UpdateStatus } from './check';
export { parseVersion, compareVersions, type Version } from './version';
export {
  updateChecking, updateNotice, updateError, checkForUpdates, openDownloadPage, dismissUpdateNotice,
  type UpdateNoticeRecord,
} from './state';
export { UpdateButton, UpdateNotice } from './controls';
