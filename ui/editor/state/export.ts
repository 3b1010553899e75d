// Exporting the shown layout to a PNG, JPEG, PDF or TIFF file.

import { signal } from '@preact/signals';
import { message, saveDialog } from '../bridge';
import { decodeExportProgress, exportLayout, progressChannel } from '../commands';
import { cancellable, exportDpi, nextPaint, operationProgress, status } from './activity';
import { project, projectPath } from './document';
import { currentLayout } from './selection';
import { exportBleedMm } from './bleed';
import { saveProject } from './files';
import { chosenIn, proposedPath } from './desktop';
import { preflightProblems, preflightQuestion } from './preflight';
import { previewFailed } from './previews';

export type ExportFormat = 'png' | 'jpg' | 'pdf' | 'tif';

/** "CMYK for print": PDF and TIFF exports in CMYK through the print profile
 * (a PDF/X-1a file); an editor choice for the run like the DPI. */
export const exportCmyk = signal(false);

const kinds: Record<ExportFormat, { title: string; filter: string; extensions: string[]; print: boolean }> = {
  png: { title: 'Export PNG', filter: 'PNG image', extensions: ['png'], print: false },
  jpg: { title: 'Export JPG', filter: 'JPEG image', extensions: ['jpg'], print: false },
  pdf: { title: 'Export PDF', filter: 'PDF document', extensions: ['pdf'], print: true },
  tif: { title: 'Export TIFF', filter: 'TIFF image', extensions: ['tif', 'tiff'], print: true },
};

/** The DPI field's commit: rounded, limited to 1..600, empty gives 1. */
export function commitExportDpi(entry: string): number {
  const n = entry.trim() === '' ? 1 : Math.round(Number(entry));
  exportDpi.value = Number.isFinite(n) ? Math.min(600, Math.max(1, n)) : exportDpi.value;
  return exportDpi.value;
}

/** What the check before an export would list for the shown layout now. */
export function exportProblems(): string[] {
  return preflightProblems(currentLayout.value, project.value.assets, exportDpi.value, previewFailed.value);
}

/** Run through runBusy. */
export async function exportShownLayout(format: ExportFormat): Promise<void> {
  if (projectPath.value === null) {
    if (!(await saveProject(false))) return;
    if (projectPath.value === null) return;
  }
  const kind = kinds[format];
  const layout = currentLayout.value;
  const problems = exportProblems();
  if (problems.length > 0) {
    const answer = await message(preflightQuestion(layout.name, problems), {
      title: 'Export check',
      kind: 'warning',
      buttons: ['Export anyway', 'Cancel'],
    });
    if (answer !== 'Export anyway') return;
  }
  const output = await saveDialog({
    title: kind.title,
    defaultPath: proposedPath('export', `${layout.name}.${format}`),
    filters: [{ name: kind.filter, extensions: kind.extensions }],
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
    // PNG and JPEG are RGB only; the checkbox speaks for the print formats.
    const cmyk = kind.print && exportCmyk.value;
    const path = projectPath.value;
    await cancellable(channel, () => exportLayout(path, project.value, layout.id, output, exportDpi.value, channel, exportBleedMm.value, cmyk));
  } finally {
    finished = true;
  }
  status.value = `Exported ${output}`;
}
