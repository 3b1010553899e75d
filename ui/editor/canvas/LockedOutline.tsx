// The outline of the locked slots that blocked a change: a surface stretched
// over the canvas in layout fractions, whose lines keep their screen width.

import { lockedHighlight, lockedHighlightSerial } from '../state/locked-block';
import { currentLayout } from '../state/selection';

export function LockedOutline() {
  const ids = lockedHighlight.value;
  if (ids.length === 0) return null;
  const wanted = new Set(ids);
  const slots = currentLayout.value.slots.filter((s) => wanted.has(s.id) && s.locked);
  return (
    // A new serial is a new element, so the fade starts over.
    <svg key={lockedHighlightSerial.value} class="cv-locked" viewBox="0 0 1 1" preserveAspectRatio="none" aria-hidden="true">
      {slots.map((s) => (
        <g key={s.id}>
          <rect x={s.x} y={s.y} width={s.w} height={s.h} class="cv-locked-under" vector-effect="non-scaling-stroke" />
          <rect x={s.x} y={s.y} width={s.w} height={s.h} class="cv-locked-over" vector-effect="non-scaling-stroke" />
        </g>
      ))}
    </svg>
  );
}
