// What the user has chosen: the shown layout, the selected slot, the ticked
// photos, the open section; and what follows from those and the document.

import { batch, computed, signal } from '@preact/signals';
import { SWAP_CANCELLED, type Asset, type Layout, type Project, type Slot } from '../../layout';
import { gestureHooks, status } from './activity';
import { clearLockedBlock, lockedBlockSelection } from './locked-block';
import { contentComputed, edit, layoutOf, project, type Published } from './document';

export type Section = 'layout' | 'photos' | 'slot' | 'export';

export const currentLayoutId = signal<string>(project.peek().layouts[0].id);
export const selectedSlotId = signal<string | null>(null);
export const openSection = signal<Section | null>('layout');
export const selectedAssetIds = signal<string[]>([]);
export const photoFilter = signal<'all' | 'unused'>('all');
export const aspectChoice = signal('free');
export const swapSourceSlotId = signal<string | null>(null);

/** The shown layout. */
export const currentLayout = computed(() => layoutOf(project.value, currentLayoutId.value));

export const selectedSlot = computed<Published<Slot> | null>(() => {
  const id = selectedSlotId.value;
  if (id === null) return null;
  return currentLayout.value.slots.find((s) => s.id === id) ?? null;
});

export const selectedAsset = computed<Published<Asset> | null>(() => {
  const slot = selectedSlot.value;
  if (!slot || slot.assetId == null) return null;
  return project.value.assets.find((a) => a.id === slot.assetId) ?? null;
});

// Sets of photo ids that stay the same object while their members stay the same.
export const usedInLayout = contentComputed<ReadonlySet<string>>(() => {
  const ids = new Set<string>();
  for (const s of currentLayout.value.slots) if (s.assetId != null) ids.add(s.assetId);
  return ids;
});

export const usedAnywhere = contentComputed<ReadonlySet<string>>(() => {
  const ids = new Set<string>();
  for (const l of project.value.layouts) for (const s of l.slots) if (s.assetId != null) ids.add(s.assetId);
  return ids;
});

/** Edits the shown layout: `recipe` gets its draft; answers what `recipe` answers. */
export function editShown<T>(recipe: (layout: Layout, draft: Project) => T): T {
  return edit((draft) => recipe(layoutOf(draft, currentLayoutId.peek()), draft));
}

/** Edits the selected slot's draft, when a slot is selected. */
export function editSelected(recipe: (slot: Slot, layout: Layout, draft: Project) => void): void {
  const id = selectedSlotId.peek();
  if (id === null) return;
  editShown((layout, draft) => {
    const slot = layout.slots.find((s) => s.id === id);
    if (slot) recipe(slot, layout, draft);
  });
}

export function selectSlot(id: string): void {
  const text = lockedBlockSelection(id);
  if (text !== undefined) status.value = text;
  batch(() => {
    selectedSlotId.value = id;
    aspectChoice.value = 'free';
    openSection.value = 'slot';
  });
}

export function clearSelection(): void {
  if (gestureHooks.dragActive()) gestureHooks.cancelDrag();
  batch(() => {
    if (swapSourceSlotId.value !== null) {
      swapSourceSlotId.value = null;
      status.value = SWAP_CANCELLED;
    }
    if (selectedSlotId.value !== null && openSection.value === 'slot') openSection.value = 'layout';
    selectedSlotId.value = null;
    aspectChoice.value = 'free';
  });
}

export function showLayout(id: string): void {
  clearLockedBlock();
  currentLayoutId.value = id;
  clearSelection();
}
