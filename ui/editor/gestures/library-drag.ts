// Dragging a photo from the library onto a slot of the canvas: it starts
// on a press in the library, becomes a drag past 5 pixels, shows the slot
// under the pointer as the drop target, and places the photo on release.

import { signal } from '@preact/signals';
import { slotUnderPoint } from '../canvas/hit';
import { busy, dropTargetSlotId } from '../state/activity';
import { placePhotoInSlot } from '../state/photos';

export interface LibraryDrag {
  id: string;
  pointerId: number;
  x: number;
  y: number;
  source: Element;
  active: boolean;
}

export const libraryDrag = signal<LibraryDrag | null>(null);

export function startLibraryDrag(event: PointerEvent, assetId: string, source: Element): void {
  if (busy.value || !event.isPrimary || event.button !== 0 || event.pointerType === 'touch') return;
  if ((event.target as Element | null)?.closest('input[type="checkbox"]')) return;
  libraryDrag.value = { id: assetId, pointerId: event.pointerId, x: event.clientX, y: event.clientY, source, active: false };
}

export function cancelLibraryDrag(): void {
  const drag = libraryDrag.value;
  if (!drag) return;
  if (drag.active && drag.source.hasPointerCapture?.(drag.pointerId)) drag.source.releasePointerCapture(drag.pointerId);
  libraryDrag.value = null;
  dropTargetSlotId.value = null;
}

export function moveLibraryDrag(event: PointerEvent): void {
  const drag = libraryDrag.value;
  if (!drag || event.pointerId !== drag.pointerId) return;
  if (busy.value || (event.buttons & 1) === 0) {
    cancelLibraryDrag();
    return;
  }
  if (!drag.active) {
    if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < 5) return;
    if (!drag.source.isConnected) {
      cancelLibraryDrag();
      return;
    }
    drag.source.setPointerCapture(drag.pointerId);
    libraryDrag.value = { ...drag, active: true };
  }
  event.preventDefault();
  dropTargetSlotId.value = slotUnderPoint(event.clientX, event.clientY);
}

export function endLibraryDrag(event: PointerEvent): void {
  const drag = libraryDrag.value;
  if (!drag || event.pointerId !== drag.pointerId) return;
  if (drag.active && !busy.value) {
    const slotId = slotUnderPoint(event.clientX, event.clientY);
    if (slotId !== null) placePhotoInSlot(drag.id, slotId);
  }
  cancelLibraryDrag();
}
