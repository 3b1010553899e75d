import { exportDpi, runBusy } from '../state/activity';
import { commitExportDpi, exportShownLayout } from '../state/export';
import { PuzzleCheck } from './PuzzleCheck';

export function ExportSection() {
  return (
    <div class="export-row">
      <label class="field dpi">
        <span class="label">DPI</span>
        <input
          type="number"
          class="no-spin"
          aria-label="Resolution (DPI)"
          min={1}
          max={600}
          step={1}
          size={3}
          value={exportDpi.value}
          onChange={(e) => {
            e.currentTarget.value = String(commitExportDpi(e.currentTarget.value));
          }}
        />
      </label>
      <button type="button" class="primary" onClick={() => runBusy(() => exportShownLayout('png'))}>Export PNG</button>
      <button type="button" class="primary" onClick={() => runBusy(() => exportShownLayout('jpg'))}>Export JPEG</button>
      <PuzzleCheck />
    </div>
  );
}
