import './photos.css';
import { useEffect } from 'preact/hooks';
import type { Arrangement, Asset } from '../../layout';
import { cancelLibraryDrag, endLibraryDrag, libraryDrag, moveLibraryDrag, startLibraryDrag } from '../gestures/library-drag';
import { arrangement, busy, runBusy } from '../state/activity';
import { projectAssets } from '../state/document';
import { previews, previewsLoading } from '../state/previews';
import { photoFilter, selectedAssetIds, usedAnywhere, usedInLayout } from '../state/selection';
import { generateLayout } from '../state/layout-actions';
import {
  addTickedToLayout,
  importFromDialog,
  removeTicked,
  shortenedName,
  tickAll,
  tickNone,
  tickUnused,
  toggleTicked,
} from '../state/photos';

function PhotoEntry({ asset, ticked, used }: { asset: Asset; ticked: boolean; used: boolean }) {
  const preview = previews.value.get(asset.id);
  const loading = previewsLoading.value.has(asset.id);
  const { head, tail } = shortenedName(asset.name);
  return (
    <li
      class={`ph-entry${libraryDrag.value?.id === asset.id && libraryDrag.value.active ? ' dragging' : ''}`}
      title={asset.name}
      onPointerDown={(e) => startLibraryDrag(e, asset.id, e.currentTarget)}
      onLostPointerCapture={cancelLibraryDrag}
    >
      <div class="ph-picture">
        {preview ? (
          <img src={preview.url} alt="" draggable={false} />
        ) : loading ? (
          <span class="ph-placeholder" role="img" aria-label="Preparing preview">…</span>
        ) : (
          <span class="ph-placeholder" role="img" aria-label="Preview unavailable">
            <svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3.5" y="5" width="17" height="14" rx="2" /><path d="M4 16l5-5 4 4 2-2 5 5M3 3l18 18" /></svg>
          </span>
        )}
        <input type="checkbox" class="ph-check" aria-label={`Select ${asset.name}`} checked={ticked} onChange={() => toggleTicked(asset.id)} />
        {used && <span class="ph-used" role="img" aria-label="Used in current layout" title="Used in current layout">✓</span>}
      </div>
      <div class="ph-name"><span class="ph-head">{head}</span>{tail && <span class="ph-tail">{tail}</span>}</div>
    </li>
  );
}

export function PhotosSection() {
  // Movement and release anywhere on the page belong to a library drag.
  useEffect(() => {
    window.addEventListener('pointermove', moveLibraryDrag);
    window.addEventListener('pointerup', endLibraryDrag);
    window.addEventListener('pointercancel', cancelLibraryDrag);
    return () => {
      window.removeEventListener('pointermove', moveLibraryDrag);
      window.removeEventListener('pointerup', endLibraryDrag);
      window.removeEventListener('pointercancel', cancelLibraryDrag);
      cancelLibraryDrag();
    };
  }, []);
  const assets = projectAssets.value;
  const used = usedInLayout.value;
  const ticked = new Set(selectedAssetIds.value);
  const visible = photoFilter.value === 'unused' ? assets.filter((a) => !used.has(a.id)) : assets;
  const addable = selectedAssetIds.value.filter((id) => !used.has(id)).length;
  const removable = selectedAssetIds.value.filter((id) => !usedAnywhere.value.has(id)).length;
  return (
    <div class="photos">
      <div class="ph-toolbar">
        <button type="button" class="small accent" onClick={() => runBusy(importFromDialog)}>
          <svg viewBox="0 0 16 16" aria-hidden="true" class="ph-icon"><path d="M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10" /></svg>
          Import
        </button>
        {assets.length > 0 && (
          <label class="ph-filter">
            <span class="label">Show</span>
            <select value={photoFilter.value} onChange={(e) => { photoFilter.value = e.currentTarget.value as 'all' | 'unused'; }}>
              <option value="all">All</option>
              <option value="unused">Unused</option>
            </select>
          </label>
        )}
      </div>
      {assets.length > 0 ? (
        <>
          <div class="ph-select" role="group" aria-label="Photo selection">
            <span class="label">Select</span>
            <button type="button" class="link" title="Select all project photos" onClick={tickAll}>All</button>
            <button type="button" class="link" title="Select photos unused in this layout" onClick={tickUnused}>Unused</button>
            <button type="button" class="link" onClick={tickNone}>Clear</button>
            <span class="ph-count">{selectedAssetIds.value.length} selected</span>
          </div>
          {visible.length > 0 ? (
            <ul class="ph-list" aria-label="Project photos">
              {visible.map((a) => <PhotoEntry key={a.id} asset={a} ticked={ticked.has(a.id)} used={used.has(a.id)} />)}
            </ul>
          ) : (
            <p class="hint">All photos are used in this layout.</p>
          )}
          <div class="button-row">
            <button type="button" disabled={busy.value || removable === 0} onClick={() => runBusy(removeTicked)}>Remove</button>
            <button type="button" class="primary" disabled={busy.value || addable === 0} onClick={() => runBusy(addTickedToLayout)}>Add to layout</button>
          </div>
        </>
      ) : (
        <p class="hint">Import photos to start creating a layout.</p>
      )}
      <div class="ph-generate">
        <label class="field">
          <span class="label">Arrangement</span>
          <select value={arrangement.value} onChange={(e) => { arrangement.value = e.currentTarget.value as Arrangement; }}>
            <option value="grid">Optimized grid</option>
            <option value="mixed">Mixed tiles</option>
            <option value="shapes">Keep photo shapes</option>
          </select>
        </label>
        <button type="button" class="primary wide" disabled={busy.value || selectedAssetIds.value.length === 0} onClick={() => runBusy(generateLayout)}>
          Generate layout
        </button>
      </div>
    </div>
  );
}
