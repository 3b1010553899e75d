import { useState } from 'preact/hooks';
import { useDoc } from './use-doc';
import { aspectChoices } from '../../layout';
import { MissingPhoto } from './MissingPhoto';
import { PrintResolution } from './PrintResolution';
import { moveTool, resizeMode, runBusy } from '../state/activity';
import { keyed } from '../keys-text';
import { project } from '../state/document';
import { photoFaces, showFaceBoxes, slotView } from '../state/faces';
import { beginEditGroup, endEditGroup } from '../state/history';
import {
  aspectChoice,
  currentLayout,
  selectedAsset,
  selectedSlot,
  swapSourceSlotId,
  usedInLayout,
} from '../state/selection';
import {
  chooseAspectSelected,
  commitPosition,
  deleteSelectedSlot,
  frameSelectedFaces,
  nextUnusedPhoto,
  resizeSelectedByValue,
  restackSelected,
  setSlotValue,
  splitSelected,
  toggleLock,
  toggleSwap,
  useUnusedPhoto,
  type SliderField,
} from '../state/slot-actions';

/** Layer mode's Move toggle: dragging the slot moves it without holding Alt. */
function MoveToggle() {
  const layer = resizeMode.value === 'free';
  const on = moveTool.value && layer;
  return (
    <button
      type="button"
      class={`move-toggle${on ? ' pressed' : ''}`}
      aria-pressed={on}
      disabled={!layer}
      title={layer ? 'Drag to move the slot (or hold Alt while dragging)' : 'Move works in Layer mode'}
      onClick={() => { moveTool.value = !moveTool.value; }}
    >
      Move
    </button>
  );
}

const GROUP_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

const percent = (v: number) => String(Math.round(v * 1000) / 10);

function Slider({ field, label, min, max, step, shown }: {
  field: SliderField; label: string; min: number; max: number; step: number; shown: (v: number) => string;
}) {
  const value = useDoc(() => selectedSlot.value?.[field] ?? 0);
  return (
    <label class="field slider">
      <span class="label-row"><span class="label">{label}</span><span class="label value">{shown(value)}</span></span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onPointerDown={beginEditGroup}
        onPointerUp={endEditGroup}
        onPointerCancel={endEditGroup}
        onKeyDown={(e) => { if (GROUP_KEYS.has(e.key)) beginEditGroup(); }}
        onKeyUp={endEditGroup}
        onBlur={endEditGroup}
        onInput={(e) => setSlotValue(field, Number(e.currentTarget.value))}
      />
    </label>
  );
}

function LockIcon({ closed }: { closed: boolean }) {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="7.5" width="10" height="6.5" rx="1.2" />
      <path d={closed ? 'M5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5' : 'M5.5 7.5V5a2.5 2.5 0 0 1 4.9-.7'} />
    </svg>
  );
}

/** How much of the photo the slot shows, the faces it cuts, and the button that frames them. */
function Framing() {
  const view = useDoc(() => {
    const slot = selectedSlot.value;
    const asset = selectedAsset.value;
    if (!slot || !asset) return null;
    const faces = photoFaces.value.get(asset.id);
    const { visible, cut } = slotView(currentLayout.value, slot, asset, faces);
    return { visible: Math.round(visible * 100), cut, known: faces !== undefined };
  });
  if (!view) return null;
  const { visible, cut, known } = view;
  return (
    <div class="framing">
      <div class="framing-row">
        <span class="framing-figure">Visible: {visible} % of the photo</span>
        <button
          type="button"
          disabled={!known}
          title={known ? 'Pan the photo so that its faces are in view' : 'Looking for faces…'}
          onClick={frameSelectedFaces}
        >
          Frame faces
        </button>
      </div>
      <label class="framing-toggle">
        <input type="checkbox" checked={showFaceBoxes.value} disabled={!known} onChange={(e) => { showFaceBoxes.value = e.currentTarget.checked; }} />
        Show faces on the canvas
      </label>
      {cut !== null && cut > 0 && (
        <p class="framing-warning" role="alert">
          {cut === 1 ? 'A face is cut by the slot\'s edge.' : `${cut} faces are cut by the slot's edge.`}
        </p>
      )}
    </div>
  );
}

// Its own component: the fields follow the slot's geometry, which a drag
// changes every frame, while the rest of the section stays as it is.
function Dimensions() {
  const slot = useDoc(() => {
    const s = selectedSlot.value;
    return s ? { x: s.x, y: s.y, w: s.w, h: s.h } : null;
  });
  if (!slot) return null;
  const free = resizeMode.value === 'free';
  return (
    <div class="two-columns">
      {(['w', 'h'] as const).map((axis) => (
        <label class="field" key={axis}>
          <span class="label">{axis === 'w' ? 'Width (%)' : 'Height (%)'}</span>
          <input
            type="number"
            min={1}
            max={100}
            step={1}
            value={percent(slot[axis])}
            onChange={(e) => {
              resizeSelectedByValue(axis, e.currentTarget.value);
              e.currentTarget.value = percent(selectedSlot.value?.[axis] ?? slot[axis]);
            }}
          />
        </label>
      ))}
      {free && (['x', 'y'] as const).map((axis) => (
        <label class="field" key={axis}>
          <span class="label">{axis === 'x' ? 'Left (%)' : 'Top (%)'}</span>
          <input
            type="number"
            min={0}
            max={100}
            step={1}
            value={percent(slot[axis])}
            onChange={(e) => {
              commitPosition(axis, e.currentTarget.value);
              e.currentTarget.value = percent(selectedSlot.value?.[axis] ?? slot[axis]);
            }}
          />
        </label>
      ))}
    </div>
  );
}

export function SlotProperties() {
  const slot = useDoc(() => {
    const s = selectedSlot.value;
    if (!s) return null;
    const used = usedInLayout.value;
    const assets = project.value.assets;
    const asset = selectedAsset.value;
    return {
      locked: s.locked,
      asset: asset ? { name: asset.name } : null,
      name: asset ? asset.name : s.assetId == null ? 'Empty slot' : 'Photo unavailable',
      previous: nextUnusedPhoto(assets, used, s, 'previous') !== undefined,
      next: nextUnusedPhoto(assets, used, s, 'next') !== undefined,
    };
  });
  const [dimensionsOpen, setDimensionsOpen] = useState(false);
  if (!slot) return <p class="hint">Select a photo on the canvas to edit its slot and crop.</p>;
  const { asset, name, previous, next } = slot;
  return (
    <div class="slot-properties">
      <div class="photo-name">
        <span class="caption">Photo</span>
        <span class="name" title={asset?.name ?? ''}>{name}</span>
      </div>
      <MissingPhoto />
      <PrintResolution />
      <Framing />
      <div class="button-row">
        <button type="button" disabled={!previous} onClick={() => useUnusedPhoto('previous')}>Previous unused</button>
        <button type="button" disabled={!next} onClick={() => useUnusedPhoto('next')}>Next unused</button>
      </div>
      <div class="two-columns">
        <div class="field">
          <label class="label" for="resize-mode">Resize mode</label>
          <div class="aspect-row">
            <select id="resize-mode" value={resizeMode.value} onChange={(e) => { resizeMode.value = e.currentTarget.value as 'neighbors' | 'free'; }}>
              <option value="neighbors">Shove</option>
              <option value="free">Layer</option>
            </select>
            <MoveToggle />
          </div>
        </div>
        <div class="field">
          <label class="label" for="aspect-ratio">Aspect ratio</label>
          <div class="aspect-row">
            <select
              id="aspect-ratio"
              value={aspectChoice.value}
              onChange={(e) => {
                chooseAspectSelected(e.currentTarget.value);
                e.currentTarget.value = aspectChoice.value;
              }}
            >
              {aspectChoices.map((c) => (
                <option key={c.value} value={c.value} disabled={c.value === 'original' && !asset}>{c.label}</option>
              ))}
            </select>
            <button
              type="button"
              class={`icon lock${slot.locked ? ' pressed' : ''}`}
              aria-label="Lock aspect ratio"
              aria-pressed={slot.locked}
              title={slot.locked ? 'Unlock aspect ratio' : 'Lock aspect ratio'}
              onClick={toggleLock}
            >
              <LockIcon closed={slot.locked} />
            </button>
          </div>
        </div>
      </div>
      <div class="button-row">
        <button type="button" onClick={() => splitSelected('right')}>Split right</button>
        <button type="button" onClick={() => splitSelected('below')}>Split below</button>
      </div>
      <div class="button-row">
        <button type="button" onClick={() => restackSelected('backward')}>Send backward</button>
        <button type="button" onClick={() => restackSelected('forward')}>Bring forward</button>
      </div>
      <div class="button-row">
        <button type="button" onClick={toggleSwap}>{swapSourceSlotId.value === null ? 'Swap photos' : 'Cancel swap'}</button>
        <button type="button" class="danger" {...keyed('Delete slot', 'Delete')} onClick={() => runBusy(deleteSelectedSlot)}>Delete slot</button>
      </div>
      {asset && (
        <div class="sliders">
          <Slider field="zoom" label="Zoom" min={1} max={5} step={0.01} shown={(v) => `${v.toFixed(2)}×`} />
          <Slider field="rotation" label="Rotation" min={-180} max={180} step={1} shown={(v) => `${v}°`} />
          <Slider field="panX" label="Horizontal crop" min={-1} max={1} step={0.01} shown={(v) => v.toFixed(2)} />
          <Slider field="panY" label="Vertical crop" min={-1} max={1} step={0.01} shown={(v) => v.toFixed(2)} />
        </div>
      )}
      <details class="dimensions" open={dimensionsOpen} onToggle={(e) => setDimensionsOpen(e.currentTarget.open)}>
        <summary>Dimensions</summary>
        {dimensionsOpen && <Dimensions />}
      </details>
    </div>
  );
}
