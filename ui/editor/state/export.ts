// Exporting the shown layout to a PNG or JPEG file.

import { saveDialog } from '../bridge';
import { decodeExportProgress, exportLayout, progressChannel } from '../commands';
import { exportDpi, nextPaint, operationProgress, status } from './activity';
import { project, projectPath } from './document';
import { currentLayout } from './selection';
import { exportBleedMm } from './bleed';
import { saveProject } from './files';
import { chosenIn, proposedPath } from './desktop';

export type ExportFormat = 'png' | 'jpg';

/** The DPI field's commit: rounded, limited to 1..600, empty gives 1. */
export function commitExportDpi(entry: string): number {
  const n = entry.trim() === '' ? 1 : Math.round(Number(entry));
  exportDpi.value = Number.isFinite(n) ? Math.min(600, Math.max(1, n)) : exportDpi.value;
  return exportDpi.value;
}

/** Run through runBusy. */
export async function exportShownLayout(format: ExportFormat): Promise<void> {
  if (projectPath.value === null) {
    if (!(await saveProject(false))) return;
    if (projectPath.value === null) return;
  }
  const upper = format.toUpperCase();
  const layout = currentLayout.value;
  const output = await saveDialog({
    title: `Export ${upper}`,
    defaultPath: proposedPath('export', `${layout.name}.${format}`),
    filters: [{ name: format === 'png' ? 'PNG image' : 'JPEG image', extensions: [format] }],
  });
  if (output === null) return;
  chosenIn('export', output);
  operationProgress.value = { label: 'Preparing export…' };
  // Let the page show the progress before the command is sent.
  await nextPaint();
  let finished = false;
  const channel = progressChannel(decodeExportProgress, (message) => {
    if (finished) return;
    if ('completed' in message && message.phase === 'rendering') {
      operationProgress.value = {
        label: 'Rendering export',
        completed: message.completed,
        total: message.total,
        detail: `${Math.floor(message.completed / 1000)} / ${message.total / 1000} slots`,
      };
    } else {
      operationProgress.value = { label: 'Encoding and saving export…' };
    }
  });
  try {
    await exportLayout(projectPath.value, project.value, layout.id, output, exportDpi.value, channel, exportBleedMm.value);
  } finally {
    finished = true;
  }
  status.value = `Exported ${output}`;
}
