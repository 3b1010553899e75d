// The update check as the rest of the editor (and the end-to-end harness) reaches it.
export { fetchUpdateStatus, manifestUrl, downloadPageUrl, type UpdateStatus, type UpdateTarget } from './check';
export { parseVersion, compareVersions, type Version } from './version';
export {
  updateChecking, updateNotice, updateError, configureUpdateCheck, checkForUpdates, openDownloadPage,
  dismissUpdateNotice, type UpdateNoticeRecord, type UpdateCheckSettings,
} from './state';
export { UpdateButton, UpdateNotice } from './controls';
