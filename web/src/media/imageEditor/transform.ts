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
  // A turn by a whole quarter leaves a rounding error that would widen the bounds by a pixel.
  const EPS = 1e-6;
  const x = Math.floor(Math.min(...corners.map((c) => c.x)) + EPS);
  const y = Math.floor(Math.min(...corners.map((c) => c.y)) + EPS);
  return { x, y, width: Math.ceil(Math.max(...corners.map((c) => c.x)) - EPS) - x, height: Math.ceil(Math.max(...corners.map((c) => c.y)) - EPS) - y };
}

export const moved = (p: Place, dx: number, dy: number): Place => ({ ...p, cx: p.cx + dx, cy: p.cy + dy });
export const turnedQuarter = (p: Place, direction: 1 | -1): Place => ({ ...p, angle: p.angle + (direction * Math.PI) / 2 });
export const mirroredPlace = (p: Place): Place => ({ ...p, sx: -p.sx });

/** What a press on the transform box takes hold of: a side or corner as steps from the centre, the turn handle, or the inside. */
export type Grab = { kind: 'scale'; hx: -1 | 0 | 1; hy: -1 | 0 | 1 } | { kind: 'turn' } | { kind: 'move' };

const rotate = (x: number, y: number, angle: number): Point => ({ x: x * Math.cos(angle) - y * Math.sin(angle), y: x * Math.sin(angle) + y * Math.cos(angle) });

/** The handles of a placed box: corners and edge middles, then the turn handle `stalk` above the top edge. */
export function handlesOf(box: Box, p: Place, stalk: number): { grab: Grab; at: Point }[] {
  const out: { grab: Grab; at: Point }[] = [];
  for (const hy of [-1, 0, 1] as const) {
    for (const hx of [-1, 0, 1] as const) {
      if (hx === 0 && hy === 0) continue;
      const d = rotate((hx * box.width * p.sx) / 2, (hy * box.height * p.sy) / 2, p.angle);
      out.push({ grab: { kind: 'scale', hx, hy }, at: { x: p.cx + d.x, y: p.cy + d.y } });
    }
  }
  const t = rotate(0, -((Math.abs(p.sy) * box.height) / 2 + stalk), p.angle);
  out.push({ grab: { kind: 'turn' }, at: { x: p.cx + t.x, y: p.cy + t.y } });
  return out;
}

/**
 * What a press at a point takes hold of: the nearest handle within reach, else the box itself
 * (a press outside it moves it too). The reach shrinks to a quarter of a small box's shorter
 * side, so that its middle still moves it.
 */
export function grabAt(pt: Point, box: Box, p: Place, reach: number, stalk: number): Grab {
  const within = Math.min(reach, (Math.min(Math.abs(p.sx) * box.width, Math.abs(p.sy) * box.height)) / 4);
  const near = handlesOf(box, p, stalk)
    .map((h) => ({ ...h, d: Math.hypot(h.at.x - pt.x, h.at.y - pt.y) }))
    .filter((h) => h.d <= within)
    .sort((a, b) => a.d - b.d);
  return near[0]?.grab ?? { kind: 'move' };
}

const MIN_SCALE = 0.01;
const STEP = Math.PI / 12;

/**
 * The placement after dragging a grab from one point to another, starting from the placement
 * at the press. A corner scales both sides proportionally (each freely with Shift), an edge
 * one side, the side or corner opposite staying put; no side goes below 1 % of the box nor
 * flips. The turn handle turns about the centre, in 15° steps with Shift.
 */
export function dragged(start: Place, box: Box, grab: Grab, from: Point, to: Point, shift: boolean): Place {
  if (grab.kind === 'move') return moved(start, to.x - from.x, to.y - from.y);
  if (grab.kind === 'turn') {
    const turned = start.angle + Math.atan2(to.y - start.cy, to.x - start.cx) - Math.atan2(from.y - start.cy, from.x - start.cx);
    return { ...start, angle: shift ? Math.round(turned / STEP) * STEP : turned };
  }
  const { hx, hy } = grab;
  const a = rotate((-hx * box.width * start.sx) / 2, (-hy * box.height * start.sy) / 2, start.angle);
  const anchor = { x: start.cx + a.x, y: start.cy + a.y };
  // The pointer, as seen from the fixed side in the box's own (unturned) frame.
  const q = rotate(to.x - anchor.x, to.y - anchor.y, -start.angle);
  const span = { x: hx * box.width * start.sx, y: hy * box.height * start.sy };
  let kx = hx ? q.x / span.x : 1;
  let ky = hy ? q.y / span.y : 1;
  if (hx && hy && !shift) {
    // Proportional: the pointer projected onto the box's diagonal.
    kx = ky = (q.x * span.x + q.y * span.y) / (span.x * span.x + span.y * span.y);
  }
  const floor = (s: number, k: number) => Math.max(MIN_SCALE / Math.abs(s), k);
  if (hx && hy && !shift) kx = ky = Math.max(floor(start.sx, kx), floor(start.sy, ky));
  else {
    kx = floor(start.sx, kx);
    ky = floor(start.sy, ky);
  }
  const sx = start.sx * kx;
  const sy = start.sy * ky;
  const c = rotate((hx * box.width * sx) / 2, (hy * box.height * sy) / 2, start.angle);
  return { ...start, sx, sy, cx: anchor.x + c.x, cy: anchor.y + c.y };
}
