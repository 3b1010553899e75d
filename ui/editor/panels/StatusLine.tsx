import { keyed } from '../keys-text';
import { cancelOperation, cancelRequested, operationProgress, progressNotice, shownProgress, status } from '../state/activity';

export function StatusLine() {
  const progress = shownProgress.value;
  const cancel = cancelOperation.value;
  if (progress) {
    const hasCount = progress.completed !== undefined;
    const right = progress.detail ?? (hasCount ? `${progress.completed} / ${progress.total}` : '');
    const ratio = hasCount && progress.total ? Math.min(1, Math.max(0, progress.completed! / progress.total)) : 0;
    return (
      <div class="status-line" role="status" aria-live="polite">
        <div class="status-row">
          <span class="status-text" title={progress.label}>{progress.label}</span>
          {hasCount && <span class="status-count">{right}</span>}
        </div>
        <div class="progress-row">
          <div
            class={`progress${hasCount ? '' : ' indeterminate'}`}
            role="progressbar"
            aria-label={progress.label}
            aria-valuemin={hasCount ? 0 : undefined}
            aria-valuemax={hasCount ? progress.total : undefined}
            aria-valuenow={hasCount ? progress.completed : undefined}
          >
            <div class="progress-fill" style={hasCount ? { width: `${ratio * 100}%` } : undefined} />
          </div>
          {cancel && progress === operationProgress.value && (
            <button
              type="button"
              class="small progress-cancel"
              {...keyed('Cancel', 'Escape')}
              disabled={cancelRequested.value}
              onClick={cancel}
            >
              {cancelRequested.value ? 'Cancelling…' : 'Cancel'}
            </button>
          )}
        </div>
        {progressNotice.value && <p class="status-notice" role="alert">{progressNotice.value}</p>}
      </div>
    );
  }
  return (
    <div class="status-line" role="status" aria-live="polite">
      <div class="status-row">
        <span class="status-text" title={status.value}>{status.value}</span>
      </div>
    </div>
  );
}
