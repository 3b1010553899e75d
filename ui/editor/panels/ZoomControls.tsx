// The workspace zoom controls at the right of the footer.

import { viewZoom } from '../state/activity';
import { setViewZoom } from '../gestures/zoom';
import './ZoomControls.css';

const STEP = 1.25;

export function ZoomControls() {
  const percent = Math.round(viewZoom.value * 100);
  return (
    <div class="zc-controls">
      <button type="button" class="icon" aria-label="Zoom workspace out" title="Zoom workspace out" onClick={() => setViewZoom(viewZoom.value / STEP)}>
        <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3.5 8h9" /></svg>
      </button>
      <input
        type="range"
        class="zc-range"
        aria-label="Workspace zoom"
        min={25}
        max={400}
        step={1}
        value={percent}
        onInput={(e) => setViewZoom(Number(e.currentTarget.value) / 100)}
      />
      <button type="button" class="icon" aria-label="Zoom workspace in" title="Zoom workspace in" onClick={() => setViewZoom(viewZoom.value * STEP)}>
        <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3.5 8h9M8 3.5v9" /></svg>
      </button>
      <button type="button" class="small zc-fit" aria-label="Fit workspace" title="Fit workspace" onClick={() => setViewZoom(1)}>
        {percent}%
      </button>
    </div>
  );
}
