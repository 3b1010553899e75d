import { useDoc } from './use-doc';
import { printQuality, slotPrintDpi } from '../../layout';
import { currentLayout, selectedAsset, selectedSlot } from '../state/selection';
import './print-checks.css';

const WARNING = {
  low: 'Below 150 DPI: the photo may print soft.',
  poor: 'Below 100 DPI: the photo will print visibly blurred. Use a larger photo or a smaller slot.',
} as const;

/** The selected slot's print resolution at the puzzle's size, with a warning when it is low. */
export function PrintResolution() {
  const shown = useDoc(() => {
    const slot = selectedSlot.value;
    const asset = selectedAsset.value;
    const dpi = slot && asset ? slotPrintDpi(currentLayout.value, slot, asset) : null;
    return dpi === null ? null : { dpi: Math.round(dpi), quality: printQuality(dpi) };
  });
  if (shown === null) return null;
  const { dpi, quality } = shown;
  return (
    <div class={`pc-resolution pc-${quality}`}>
      <span class="pc-figure">Print resolution: {dpi} DPI</span>
      {quality !== 'good' && <p class="pc-warning" role="alert">{WARNING[quality]}</p>}
    </div>
  );
}
