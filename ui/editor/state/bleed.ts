// The export's bleed, an editor choice for the run like the DPI.

import { signal } from '@preact/signals';

export const MAX_BLEED_MM = 5;

/** Millimetres added on every side of an export; 0 writes the image without any. */
export const exportBleedMm = signal(0);

/** The Bleed field's commit: to tenths of a millimetre within 0..5; empty gives 0. */
export function commitExportBleed(entry: string): number {
  const n = entry.trim() === '' ? 0 : Math.round(Number(entry) * 10) / 10;
  exportBleedMm.value = Number.isFinite(n) ? Math.min(MAX_BLEED_MM, Math.max(0, n)) : exportBleedMm.value;
  return exportBleedMm.value;
}
