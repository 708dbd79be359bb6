// The selection: closed polygons in picture pixels and whether it is inverted. Rectangles
// snap to whole pixels, lasso points closer than 2 pixels are skipped, and a shape too small
// to hold anything clears the selection unless it is being added.

export interface Point {
  x: number;
  y: number;
}

export interface Selection {
  shapes: Point[][];
  inverted: boolean;
}

/** The rectangle between a drag's start and end, in whole pixels. */
export function rectShape(a: Point, b: Point): Point[] {
  const x0 = Math.round(Math.min(a.x, b.x));
  const y0 = Math.round(Math.min(a.y, b.y));
  const x1 = Math.round(Math.max(a.x, b.x));
  const y1 = Math.round(Math.max(a.y, b.y));
  return [
    { x: x0, y: y0 },
    { x: x1, y: y0 },
    { x: x1, y: y1 },
    { x: x0, y: y1 },
  ];
}

/** Adds a lasso point unless it is within 2 pixels of the last one. */
export function lassoAdd(points: Point[], p: Point): Point[] {
  const last = points[points.length - 1];
  if (last && Math.hypot(p.x - last.x, p.y - last.y) < 2) return points;
  return [...points, p];
}

/** A polygon's area (shoelace). */
export function area(shape: readonly Point[]): number {
  let twice = 0;
  for (let i = 0; i < shape.length; i++) {
    const a = shape[i];
    const b = shape[(i + 1) % shape.length];
    twice += a.x * b.y - b.x * a.y;
  }
  return Math.abs(twice) / 2;
}

/**
 * The selection after a finished shape: with `adding`, joined to a selection that isn't
 * inverted; otherwise it replaces it. A shape under 3 points or 4 square pixels clears the
 * selection (null), or changes nothing when adding.
 */
export function withShape(current: Selection | null, shape: Point[], adding: boolean): Selection | null {
  const usable = shape.length >= 3 && area(shape) >= 4;
  if (adding && current && !current.inverted) return usable ? { shapes: [...current.shapes, shape], inverted: false } : current;
  return usable ? { shapes: [shape], inverted: false } : adding ? current : null;
}

export const selectAll = (width: number, height: number): Selection => ({ shapes: [rectShape({ x: 0, y: 0 }, { x: width, y: height })], inverted: false });

export const inverted = (s: Selection | null, width: number, height: number): Selection => (s ? { ...s, inverted: !s.inverted } : { ...selectAll(width, height), inverted: true });

/** The selection's bounds inside the picture; the whole picture when inverted. */
export function bounds(s: Selection, width: number, height: number): { x: number; y: number; width: number; height: number } | null {
  if (s.inverted) return { x: 0, y: 0, width, height };
  const pts = s.shapes.flat();
  if (pts.length === 0) return null;
  const x0 = Math.max(0, Math.floor(Math.min(...pts.map((p) => p.x))));
  const y0 = Math.max(0, Math.floor(Math.min(...pts.map((p) => p.y))));
  const x1 = Math.min(width, Math.ceil(Math.max(...pts.map((p) => p.x))));
  const y1 = Math.min(height, Math.ceil(Math.max(...pts.map((p) => p.y))));
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
}

/** The SVG path of the selection's outline. */
export const outlinePath = (s: Selection): string => s.shapes.map((shape) => 'M' + shape.map((p) => `${p.x} ${p.y}`).join('L') + 'Z').join('');
