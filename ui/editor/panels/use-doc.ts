// Components that show parts of the document re-render only when what they
// show changes, not on every edit: a drag edits the document every frame.

import { useComputed } from '@preact/signals';
import { revision } from '../state/editor';

/** Subscribes the calling component to `pick`'s result, compared as JSON. */
export function useDocKey(pick: () => unknown): void {
  const key = useComputed(() => {
    void revision.value;
    return JSON.stringify(pick());
  });
  void key.value;
}
