// The drawing view's zoom and pan: zoom keeps the point under the pointer in place and stays
// within 0.25..32; the wheel zooms with Ctrl or Cmd and pans otherwise.

export interface ViewState {
  zoom: number;
  /** Offset of the picture's top-left corner from the view's, in screen pixels. */
  x: number;
  y: number;
}

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 32;
export const HOME: ViewState = { zoom: 1, x: 0, y: 0 };

/** Zooms by a factor around a point of the view (screen pixels from its top-left corner). */
export function zoomAround(v: ViewState, factor: number, at: { x: number; y: number }): ViewState {
  const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, v.zoom * factor));
  const k = zoom / v.zoom;
  return { zoom, x: at.x - (at.x - v.x) * k, y: at.y - (at.y - v.y) * k };
}

export const panBy = (v: ViewState, dx: number, dy: number): ViewState => ({ ...v, x: v.x + dx, y: v.y + dy });

/** The zoom factor of a wheel turn; a wheel that scrolls by lines gives a few units a notch, not a hundred. */
export const wheelFactor = (deltaY: number, deltaMode: number): number => Math.exp(-deltaY * (deltaMode === 1 ? 0.05 : 0.01));

/** Ctrl/Cmd with "=", "+", "-" or "0": the zoom factor, "reset", or null for other keys. */
export function zoomKey(key: string): number | 'reset' | null {
  if (key === '=' || key === '+') return 1.25;
  if (key === '-') return 0.8;
  if (key === '0') return 'reset';
  return null;
}

/** "[" and "]" make the tool smaller or larger, within 1..500. */
export function resizedTool(size: number, key: string): number | null {
  if (key === '[') return Math.max(1, Math.min(500, Math.round(size / 1.2)));
  if (key === ']') return Math.max(1, Math.min(500, Math.round(size * 1.2) + 1));
  return null;
}

/** The size slider: position 0..1000 on a logarithmic scale up to 500 px, and back. */
export const sizeAt = (position: number): number => Math.max(1, Math.round(500 ** (position / 1000)));
export const positionOf = (size: number): number => Math.round((Math.log(Math.max(1, size)) / Math.log(500)) * 1000);

/** The pen's azimuth in radians: as the pen reports it, else worked out from its tilt; undefined for a pen held upright. */
export function penAzimuth(e: { azimuthAngle?: number; tiltX?: number; tiltY?: number }): number | undefined {
  if (typeof e.azimuthAngle === 'number' && Number.isFinite(e.azimuthAngle) && (e.tiltX || e.tiltY || e.azimuthAngle)) return e.azimuthAngle;
  const tx = e.tiltX ?? 0;
  const ty = e.tiltY ?? 0;
  if (tx === 0 && ty === 0) return undefined;
  return Math.atan2(Math.tan((ty * Math.PI) / 180), Math.tan((tx * Math.PI) / 180));
}
