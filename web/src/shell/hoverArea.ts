// The area that keeps an interactive tooltip open: its trigger, its body and the corridor
// between them, every part 1 px larger on each side.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const grow = (b: Box): Box => ({ left: b.left - 1, top: b.top - 1, right: b.right + 1, bottom: b.bottom + 1 });
const holds = (b: Box, x: number, y: number) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;

/** The gap between two boxes, as wide (or as tall) as their overlap; null when they don't overlap on either axis. */
export function corridor(a: Box, b: Box): Box | null {
  const left = Math.max(a.left, b.left);
  const right = Math.min(a.right, b.right);
  if (left < right) {
    const [upper, lower] = a.top <= b.top ? [a, b] : [b, a];
    return { left, right, top: Math.min(upper.bottom, lower.top), bottom: Math.max(upper.bottom, lower.top) };
  }
  const top = Math.max(a.top, b.top);
  const bottom = Math.min(a.bottom, b.bottom);
  if (top < bottom) {
    const [first, second] = a.left <= b.left ? [a, b] : [b, a];
    return { top, bottom, left: Math.min(first.right, second.left), right: Math.max(first.right, second.left) };
  }
  return null;
}

/** True when the point lies on the trigger, on the body or in the corridor between them. A
 *  body of zero width counts as not shown. */
export function inHoverArea(x: number, y: number, trigger: Box, body: Box | null): boolean {
  if (holds(grow(trigger), x, y)) return true;
  if (!body || body.right - body.left <= 0) return false;
  if (holds(grow(body), x, y)) return true;
  const gap = corridor(trigger, body);
  return gap !== null && holds(grow(gap), x, y);
}
