// The page elements of the mounted workspace, for what measures or focuses
// them from outside the canvas view: the zoom, the hit tests, the drops.

/** The scrollable canvas area and the layout canvas, set by the canvas view while mounted. */
export const workspaceElements: { area: HTMLElement | null; canvas: HTMLCanvasElement | null } = {
  area: null,
  canvas: null,
};

/** Gives the keyboard to the canvas area, as after an action that removes the focused control. */
export function focusCanvasArea(): void {
  workspaceElements.area?.focus();
}
