import { useDoc } from './use-doc';
import { puzzleSizeLabel, puzzleSizes } from '../../layout';
import { busy, runBusy } from '../state/activity';
import { lockedWarning } from '../state/locked-block';
import { beginEditGroup, endEditGroup } from '../state/history';
import { currentLayout, editShown } from '../state/selection';
import {
  choosePieces,
  commitBorderMm,
  commitCustomDimension,
  setBorderColor,
  swapShownOrientation,
  unlockAll,
} from '../state/layout-actions';
import { deleteShownLayout, duplicateShownLayout } from '../state/layouts';

export function LayoutSettings() {
  const layout = useDoc(() => {
    const { id, name, pieces, widthCm, heightCm, borderMm, borderColor, slots } = currentLayout.value;
    return { id, name, pieces, widthCm, heightCm, borderMm, borderColor, anyLocked: slots.some((s) => s.locked) };
  });
  const { anyLocked } = layout;
  return (
    <div class="layout-settings">
      <div class="name-row">
        <label class="field grow">
          <span class="label">Name</span>
          <input
            type="text"
            value={layout.name}
            onFocus={beginEditGroup}
            onBlur={endEditGroup}
            onInput={(e) => {
              const name = e.currentTarget.value;
              editShown((draft) => { draft.name = name; });
            }}
          />
        </label>
        <button type="button" class="icon" aria-label="Duplicate layout" title="Duplicate layout" onClick={duplicateShownLayout}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="5" y="5" width="8.5" height="8.5" rx="1.5" /><path d="M10.5 2.5h-7a1 1 0 0 0-1 1v7" /></svg>
        </button>
        <button type="button" class="danger" disabled={busy.value} onClick={() => runBusy(deleteShownLayout)}>Delete</button>
      </div>

      <div class="field">
        <div class="label-row">
          <label class="label" for="puzzle-size">Puzzle size</label>
          <span class="label value">{layout.widthCm} × {layout.heightCm} cm</span>
        </div>
        <div class="size-row">
          <select
            id="puzzle-size"
            value={String(layout.pieces)}
            onChange={(e) => {
              choosePieces(Number(e.currentTarget.value));
              e.currentTarget.value = String(currentLayout.value.pieces);
            }}
          >
            {puzzleSizes.map((size) => (
              <option key={size.pieces} value={String(size.pieces)}>{puzzleSizeLabel(size)}</option>
            ))}
            <option value="0">Custom</option>
          </select>
          <button type="button" class="icon" aria-label="Swap orientation" title="Swap orientation" onClick={swapShownOrientation}>
            <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2.5" y="4.5" width="7" height="9" rx="1" /><path d="M11 2.5a3 3 0 0 1 2.5 3M12.2 6.6l1.3-1.1 1 1.4" /></svg>
          </button>
          <button
            type="button"
            class="icon"
            aria-label="Unlock all slots"
            title="Unlock all slots in this layout"
            disabled={!anyLocked}
            onClick={unlockAll}
          >
            <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="3" y="7.5" width="10" height="6.5" rx="1.2" /><path d="M5.5 7.5V5a2.5 2.5 0 0 1 4.9-.7" /></svg>
          </button>
        </div>
      </div>

      {layout.pieces === 0 && (
        <div class="two-columns">
          {(['widthCm', 'heightCm'] as const).map((key) => (
            <label class="field" key={key}>
              <span class="label">{key === 'widthCm' ? 'Width (cm)' : 'Height (cm)'}</span>
              <input
                type="number"
                min={1}
                max={200}
                step="any"
                value={layout[key]}
                onChange={(e) => {
                  commitCustomDimension(key, e.currentTarget.value);
                  e.currentTarget.value = String(currentLayout.value[key]);
                }}
              />
            </label>
          ))}
        </div>
      )}

      {lockedWarning.value !== '' && <p class="locked-warning" role="alert">{lockedWarning.value}</p>}

      <div class="two-columns">
        <label class="field">
          <span class="label">Border (mm)</span>
          <input
            type="number"
            min={0}
            max={100}
            step={0.5}
            value={layout.borderMm}
            onChange={(e) => {
              e.currentTarget.value = String(commitBorderMm(e.currentTarget.value));
            }}
          />
        </label>
        <label class="field">
          <span class="label">Border color</span>
          <span class="color-field">
            <input
              type="color"
              value={layout.borderColor}
              onFocus={beginEditGroup}
              onBlur={endEditGroup}
              onInput={(e) => setBorderColor(e.currentTarget.value)}
              onChange={(e) => {
                setBorderColor(e.currentTarget.value);
                endEditGroup();
              }}
            />
            <span class="color-hex" aria-hidden="true">{layout.borderColor}</span>
          </span>
        </label>
      </div>
    </div>
  );
}
