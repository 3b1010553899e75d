// Placeholder until the zoom controls land with the gestures.
export function ZoomControls() {
  return null;
}
