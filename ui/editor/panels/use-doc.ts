// Components that show parts of the document re-render only when what they
// show changes, not on every edit: a drag publishes a new document every frame.

import { useMemo, useRef } from 'preact/hooks';
import { contentComputed } from '../state/document';

/**
 * Answers `pick`'s result and subscribes the calling component to it alone:
 * the component re-renders when the result's content changes. The component
 * reads the document through it, not through the signals `pick` reads.
 */
export function useDoc<T>(pick: () => T): T {
  const latest = useRef(pick);
  latest.current = pick;
  const picked = useMemo(() => contentComputed(() => latest.current()), []);
  return picked.value;
}
