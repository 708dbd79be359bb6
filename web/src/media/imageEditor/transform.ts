// Lifted pixels and where they are placed: a box in the picture, and a centre, a scale per
// side (negative flips) and an angle. Points map through the same placement as the pixels,
// so that the selection moves with what it selected.
import type { Point } from './selection';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Place {
  cx: number;
  cy: number;
  sx: number;
  sy: number;
  angle: number;
}

/** Where lifted pixels start: over the box they came from. */
export const placeOf = (box: Box): Place => ({ cx: box.x + box.width / 2, cy: box.y + box.height / 2, sx: 1, sy: 1, angle: 0 });

export const isUnmoved = (box: Box, p: Place): boolean => {
  const start = placeOf(box);
  return p.cx === start.cx && p.cy === start.cy && p.sx === 1 && p.sy === 1 && p.angle % (2 * Math.PI) === 0;
};

/** A point of the box's original place, where the placement puts it. */
export function placePoint(pt: Point, box: Box, p: Place): Point {
  const dx = (pt.x - (box.x + box.width / 2)) * p.sx;
  const dy = (pt.y - (box.y + box.height / 2)) * p.sy;
  const cos = Math.cos(p.angle);
  const sin = Math.sin(p.angle);
  return { x: p.cx + dx * cos - dy * sin, y: p.cy + dx * sin + dy * cos };
}

/** The placed box's bounds in whole pixels. */
export function placedBounds(box: Box, p: Place): Box {
  const corners = [
    { x: box.x, y: box.y },
    { x: box.x + box.width, y: box.y },
    { x: box.x, y: box.y + box.height },
    { x: box.x + box.width, y: box.y + box.height },
  ].map((c) => placePoint(c, box, p));
  const x = Math.floor(Math.min(...corners.map((c) => c.x)));
  const y = Math.floor(Math.min(...corners.map((c) => c.y)));
  return { x, y, width: Math.ceil(Math.max(...corners.map((c) => c.x))) - x, height: Math.ceil(Math.max(...corners.map((c) => c.y))) - y };
}

export const moved = (p: Place, dx: number, dy: number): Place => ({ ...p, cx: p.cx + dx, cy: p.cy + dy });
export const turnedQuarter = (p: Place, direction: 1 | -1): Place => ({ ...p, angle: p.angle + (direction * Math.PI) / 2 });
export const mirroredPlace = (p: Place): Place => ({ ...p, sx: -p.sx });
