import { exportDpi, runBusy } from '../state/activity';
import { commitExportDpi, exportCmyk, exportShownLayout } from '../state/export';
import { PuzzleCheck } from './PuzzleCheck';
import { keyed } from '../keys-text';

export function ExportSection() {
  return (
    <>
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
        <button type="button" class="primary" {...keyed('Export PNG', 'Mod+E')} onClick={() => runBusy(() => exportShownLayout('png'))}>Export PNG</button>
        <button type="button" class="primary" onClick={() => runBusy(() => exportShownLayout('jpg'))}>Export JPEG</button>
      </div>
      <div class="export-row export-print">
        <label class="export-cmyk" title="PDF and TIFF in CMYK for coated offset paper (FOGRA39); a PDF becomes PDF/X-1a">
          <input type="checkbox" checked={exportCmyk.value} onChange={(e) => { exportCmyk.value = e.currentTarget.checked; }} />
          CMYK for print
        </label>
        <button type="button" class="primary" onClick={() => runBusy(() => exportShownLayout('pdf'))}>Export PDF</button>
        <button type="button" class="primary" onClick={() => runBusy(() => exportShownLayout('tif'))}>Export TIFF</button>
      </div>
      <PuzzleCheck />
    </>
  );
}
