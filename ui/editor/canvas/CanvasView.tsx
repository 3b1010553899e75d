// Placeholder until the canvas view lands: the canvas area with nothing drawn.
export function CanvasView() {
  return <div class="canvas-area" />;
}
