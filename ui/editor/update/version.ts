// Release versions as the update server and the shell write them, ordered by
// Semantic Versioning 2.0.0 precedence.

/** A parsed version. Numbers are kept as bigints so that precedence stays exact
 * up to the largest allowed number and beyond, for pre-release identifiers. */
export interface Version {
  major: bigint;
  minor: bigint;
  patch: bigint;
  /** Pre-release identifiers in order; empty for a release. */
  prerelease: (bigint | string)[];
}

const maxLength = 256;
const maxNumber = 9007199254740991n;

const numeric = '0|[1-9]\\d*';
const prereleaseId = `${numeric}|\\d*[A-Za-z-][0-9A-Za-z-]*`;
const buildId = '[0-9A-Za-z-]+';
const grammar = new RegExp(
  `^v?(${numeric})\\.(${numeric})\\.(${numeric})` +
    `(?:-((?:${prereleaseId})(?:\\.(?:${prereleaseId}))*))?` +
    `(?:\\+${buildId}(?:\\.${buildId})*)?$`,
);

/** The version a text names, or null when it is not valid: the text may carry
 * white space around it and one leading "v"; it is at most 256 characters long
 * and no major, minor or patch number exceeds 9007199254740991. Build metadata
 * is checked and then dropped, since it plays no part in precedence. */
export function parseVersion(text: string): Version | null {
  if (text.length > maxLength) return null;
  const match = grammar.exec(text.trim());
  if (!match) return null;
  const [major, minor, patch] = [match[1], match[2], match[3]].map(BigInt);
  if (major > maxNumber || minor > maxNumber || patch > maxNumber) return null;
  const prerelease = match[4] === undefined
    ? []
    : match[4].split('.').map((id) => (/^\d+$/.test(id) ? BigInt(id) : id));
  return { major, minor, patch, prerelease };
}

function compareIdentifiers(a: bigint | string, b: bigint | string): number {
  if (typeof a === 'bigint' && typeof b === 'bigint') return a < b ? -1 : a > b ? 1 : 0;
  // Numeric identifiers always rank below alphanumeric ones.
  if (typeof a === 'bigint') return -1;
  if (typeof b === 'bigint') return 1;
  // ASCII order, which is what code-unit comparison gives for these characters.
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Negative when `a` has lower precedence than `b`, positive when higher, 0
 * when equal. A pre-release ranks below its release. */
export function compareVersions(a: Version, b: Version): number {
  for (const key of ['major', 'minor', 'patch'] as const) {
    if (a[key] !== b[key]) return a[key] < b[key] ? -1 : 1;
  }
  if (a.prerelease.length === 0 || b.prerelease.length === 0) {
    return (a.prerelease.length === 0 ? 1 : 0) - (b.prerelease.length === 0 ? 1 : 0);
  }
  const shared = Math.min(a.prerelease.length, b.prerelease.length);
  for (let i = 0; i < shared; i++) {
    const order = compareIdentifiers(a.prerelease[i], b.prerelease[i]);
    if (order !== 0) return order;
  }
  return a.prerelease.length - b.prerelease.length;
}
