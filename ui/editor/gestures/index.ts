// Placeholder until the gestures land: attaches nothing.
export function attachGestures(area: HTMLElement, canvas: HTMLCanvasElement): () => void {
  void area;
  void canvas;
  return () => {};
}
