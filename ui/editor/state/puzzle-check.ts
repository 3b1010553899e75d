// The puzzle check of the shown layout, kept while that layout stays as it was checked.

import { computed, signal } from '@preact/signals';
import type { Layout } from '../../layout';
import { decodeExportProgress, progressChannel, puzzleCheck, type PuzzleCheckResult } from '../commands';
import { cancellable, nextPaint, operationProgress, status } from './activity';
import { project, projectPath, sameContent } from './document';
import { currentLayout } from './selection';

interface CheckedLayout {
  layoutId: string;
  /** The layout as it was checked: any edit to it retires the result. */
  layout: Layout;
  result: PuzzleCheckResult;
}

export const lastPuzzleCheck = signal<CheckedLayout | null>(null);

/** The check's answer while the shown layout is unchanged since it was checked, else null. */
export const shownPuzzleCheck = computed<PuzzleCheckResult | null>(() => {
  const checked = lastPuzzleCheck.value;
  const layout = currentLayout.value;
  if (checked === null || checked.layoutId !== layout.id) return null;
  return sameContent(checked.layout, layout) ? checked.result : null;
});

const percent = (share: number) => `${Math.round(share * 100)} %`;

/** "14 % of pieces are nearly flat; 6 % look alike" */
export function puzzleCheckSummary(result: Pick<PuzzleCheckResult, 'flatShare' | 'lookAlikeShare'>): string {
  return `${percent(result.flatShare)} of pieces are nearly flat; ${percent(result.lookAlikeShare)} look alike`;
}

/** Run through runBusy. */
export async function checkShownLayout(): Promise<void> {
  const layout = currentLayout.value;
  // What is sent is what the result describes, even if the page moves on
  // meanwhile: the values are immutable.
  operationProgress.value = { label: 'Preparing puzzle check…' };
  await nextPaint();
  let finished = false;
  const channel = progressChannel(decodeExportProgress, (message) => {
    if (finished || !('completed' in message)) return;
    operationProgress.value = {
      label: 'Rendering for the puzzle check',
      completed: message.completed,
      total: message.total,
      detail: `${Math.floor(message.completed / 1000)} / ${message.total / 1000} slots`,
    };
  });
  let result: PuzzleCheckResult;
  try {
    // A project that was never saved has no photos, which the core reports.
    result = await cancellable(channel, () => puzzleCheck(projectPath.value ?? '', project.value, layout.id, channel));
  } finally {
    finished = true;
  }
  lastPuzzleCheck.value = { layoutId: layout.id, layout, result };
  status.value = `Puzzle check: ${puzzleCheckSummary(result)}`;
}
