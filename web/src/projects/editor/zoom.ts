// The graph's zoom: wheel steps, limits around the base zoom, and fitting every step in view.
export const BASE_ZOOM = 1;

export const clampZoom = (z: number, base = BASE_ZOOM): number => Math.min(2 * base, Math.max(0.2 * base, z));

/** The factor of one wheel turn: Ctrl (or a pinch) zooms faster than a plain wheel. */
export function wheelZoom(deltaY: number, ctrl: boolean): number {
  if (ctrl) return Math.exp(-deltaY / 100);
  return Math.exp(Math.min(0.4, Math.max(-0.4, -deltaY / 500)));
}

/** Zoom and pan that show the whole layout with 80 px margins across and 40 px down. */
export function fitZoom(size: { width: number; height: number }, viewWidth: number, viewHeight: number): { zoom: number; x: number; y: number } {
  const w = Math.max(1, size.width);
  const h = Math.max(1, size.height);
  const zoom = clampZoom(Math.min((viewWidth - 160) / w, (viewHeight - 80) / h));
  return { zoom, x: (viewWidth - w * zoom) / 2, y: Math.max(40, (viewHeight - h * zoom) / 2) };
}
