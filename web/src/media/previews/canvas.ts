// A canvas sized to its element's box in device pixels, ready to draw on.
export function deviceCanvas(canvas: HTMLCanvasElement, width: number, height: number): { g: CanvasRenderingContext2D; w: number; h: number } | null {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  return g ? { g, w, h } : null;
}
