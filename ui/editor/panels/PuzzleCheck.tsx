import { commitExportBleed, exportBleedMm, MAX_BLEED_MM } from '../state/bleed';
import { runBusy } from '../state/activity';
import { showSafeMargins } from '../state/print-overlay';
import { checkShownLayout, puzzleCheckSummary, shownPuzzleCheck } from '../state/puzzle-check';
import './print-checks.css';

/** The print options beside the export: its bleed, the puzzle check of the
 * shown layout and the safe-margin overlay switch. */
export function PuzzleCheck() {
  const result = shownPuzzleCheck.value;
  return (
    <div class="pc-check">
      <div class="pc-check-row">
        <label class="field pc-bleed">
          <span class="label">Bleed (mm)</span>
          <input
            type="number"
            class="no-spin"
            aria-label="Bleed (mm)"
            min={0}
            max={MAX_BLEED_MM}
            step={0.5}
            size={3}
            value={exportBleedMm.value}
            onChange={(e) => {
              e.currentTarget.value = String(commitExportBleed(e.currentTarget.value));
            }}
          />
        </label>
        <button type="button" onClick={() => runBusy(checkShownLayout)}>Puzzle check</button>
        <label class="pc-toggle">
          <input
            type="checkbox"
            checked={showSafeMargins.value}
            onChange={(e) => { showSafeMargins.value = e.currentTarget.checked; }}
          />
          Safe margins
        </label>
      </div>
      {result && (
        <p class="pc-summary" aria-live="polite">
          {puzzleCheckSummary(result)}
          <span class="pc-legend"><i class="pc-swatch pc-flat" /> nearly flat <i class="pc-swatch pc-alike" /> look alike</span>
        </p>
      )}
    </div>
  );
}
