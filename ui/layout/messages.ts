// Every text the layout engine shows, in one place so the editor and the
// tests use the same words.

export const EPSILON = 1e-7;
export const MIN_SIZE = 0.01;

export const INVALID_SIZE = 'Enter a valid size.';
export const INVALID_ASPECT = 'Enter a valid aspect ratio and canvas size.';
export const RATIO_DOES_NOT_FIT = 'This ratio does not fit at the slot\u2019s current position.';
export const INCONSISTENT_EDGES = 'The layout has inconsistent shared edges.';
export const TARGET_MISSING = 'Selected slot is no longer in the layout.';
export const SOLVER_ERROR_PREFIX = 'Cannot solve the layout: ';
export const NO_VALID_RESIZE = 'No valid resize can preserve the layout and locked ratios.';
export const NO_FIT =
  'Could not fit this size or aspect ratio with the locked slots. Try Layer mode to allow gaps or overlaps.';
export const CONSTRAINTS_BROKEN = 'The resize could not preserve the layout constraints.';
export const RESIZE_LIMITED = 'Resize limited by the layout and locked ratios.';
export const ASPECT_UPDATED = 'Slot aspect ratio updated.';
export const ORIGINAL_NEEDS_PHOTO = 'Select a photo to use its original aspect ratio.';

export const PHOTOS_ALREADY_USED = 'Select photos not already used in this layout.';
export const CANNOT_ADD_WITH_LOCKS =
  'Could not add photos while preserving the locked aspect ratios. Unlock slots and try again.';

export function splitStatus(direction: 'right' | 'below'): string {
  return `Created an empty slot ${direction}. Use an unused photo or drop one onto it.`;
}
export const DELETE_SLOT_TITLE = 'Delete slot';
export const DELETE_SLOT_QUESTION = 'Delete this slot? Its photo will remain in the project.';
export const SLOT_DELETED = 'Slot deleted. Its photo remains in the project.';

export const SWAP_STARTED = 'Select another slot to swap photos. Press Escape to cancel.';
export const SWAP_CANCELLED = 'Swap cancelled.';
export const SWAP_NEEDS_OTHER_SLOT = 'Select a different slot to swap, or cancel.';
export const SWAP_SOURCE_GONE = 'The original slot is no longer available.';
export const PHOTOS_SWAPPED = 'Photos swapped.';

export const UNLOCKED_ALL = 'Unlocked all slots in this layout.';
export const PUZZLE_SIZE_UPDATED = 'Puzzle size updated.';
export const ORIENTATION_UPDATED = 'Orientation updated.';
export const INVALID_DIMENSION = 'Enter a dimension between 1 and 200 cm.';
