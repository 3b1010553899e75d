// One update check: fetch the maker's manifest through the shell's HTTP
// client and compare the release it names for this platform with the
// installed version. Nothing is ever downloaded or installed.

import { messageOf } from '../../layout';
import { httpGet } from '../bridge';
import type { UpdateTarget } from '../commands';
import { compareVersions, parseVersion } from './version';

// The update server's host is a build setting, written into the page when it
// is built; the shell allows requests to this host only.
declare const __QB_UPDATE_HOST__: string;

export const manifestUrl = `https://${__QB_UPDATE_HOST__}/quiltbox/latest.json`;
export const downloadPageUrl = `https://${__QB_UPDATE_HOST__}/quiltbox`;

export type UpdateStatus =
  | { kind: 'available'; version: string }
  | { kind: 'current' }
  | { kind: 'unavailable' };

const requestLimitMs = 15000;
const connectTimeoutMs = 10000;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function has(object: Record<string, unknown>, key: string): boolean {
  return Object.hasOwn(object, key);
}

/** Fetches the manifest and answers whether a newer release exists for the
 * platform and architecture. Rejects with the one message that ends the check;
 * no request is made when the installed version or the target is unusable. */
export async function fetchUpdateStatus(installedVersion: string, target: UpdateTarget): Promise<UpdateStatus> {
  const installed = parseVersion(installedVersion);
  if (!installed) throw new Error('The installed app version is invalid.');
  const { platform, arch } = target;
  if (platform !== 'macos' && platform !== 'windows') throw new Error(`Updates are not available for ${platform}.`);
  const archKey = arch === 'x86_64' ? 'x64' : arch;
  if (archKey !== 'aarch64' && archKey !== 'x64') throw new Error(`Updates are not available for ${arch}.`);

  // The limit covers the whole exchange, body included; the shell answers an
  // abort with its own cancellation message.
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), requestLimitMs);
  let response;
  try {
    response = await httpGet(manifestUrl, {
      headers: { 'Cache-Control': 'no-cache' },
      connectTimeout: connectTimeoutMs,
      signal: limit.signal,
    });
  } finally {
    clearTimeout(timer);
  }
  if (response.status < 200 || response.status > 299) {
    throw new Error(`Update server returned HTTP ${response.status}.`);
  }
  let manifest: unknown;
  try {
    manifest = JSON.parse(response.body);
  } catch (e) {
    throw new Error(messageOf(e));
  }
  return statusFromManifest(manifest, platform, archKey, installed);
}

function statusFromManifest(
  manifest: unknown,
  platform: 'macos' | 'windows',
  archKey: 'aarch64' | 'x64',
  installed: NonNullable<ReturnType<typeof parseVersion>>,
): UpdateStatus {
  // Both platforms must be present whichever one runs, so that a manifest
  // broken for the other platform is noticed on either.
  const architectures = isObject(manifest) ? manifest.architectures : undefined;
  if (!isObject(architectures) || !has(architectures, 'macos') || !has(architectures, 'windows')) {
    throw new Error('The update server returned invalid platform information.');
  }
  const entries = architectures[platform];
  if (!isObject(entries) || !has(entries, 'aarch64') || !has(entries, 'x64')) {
    throw new Error('The update server returned invalid architecture information.');
  }
  const entry = entries[archKey];
  if (entry === null) return { kind: 'unavailable' };
  const version = isObject(entry) ? entry.version : undefined;
  const offered = typeof version === 'string' ? parseVersion(version) : null;
  if (typeof version !== 'string' || !offered) throw new Error('The update server returned an invalid version.');
  return compareVersions(offered, installed) > 0 ? { kind: 'available', version } : { kind: 'current' };
}
