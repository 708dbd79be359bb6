// Fingers on the drawing view: one finger draws (or drags with the current tool), two fingers
// pinch to zoom and move together to pan. A second finger that lands soon after the first
// means a pinch was meant, so the first finger's stroke is dropped rather than painted.
import { zoomAround, type ViewState } from './view';

interface Spot {
  x: number;
  y: number;
}

/** How soon after a touch stroke starts a second finger still turns it into a pinch. */
export const PINCH_GRACE_MS = 400;

/**
 * The view after two fingers moved from `before` to `after` (points of the view, in screen
 * pixels): zoomed by how much their distance changed around where their middle was, then
 * moved with their middle, so that the picture stays under the fingers.
 */
export function pinched(v: ViewState, before: readonly [Spot, Spot], after: readonly [Spot, Spot]): ViewState {
  const mid = (p: readonly [Spot, Spot]) => ({ x: (p[0].x + p[1].x) / 2, y: (p[0].y + p[1].y) / 2 });
  const gap = (p: readonly [Spot, Spot]) => Math.hypot(p[1].x - p[0].x, p[1].y - p[0].y);
  const from = mid(before);
  const to = mid(after);
  const factor = gap(before) > 0 && gap(after) > 0 ? gap(after) / gap(before) : 1;
  const zoomed = zoomAround(v, factor, from);
  return { ...zoomed, x: zoomed.x + to.x - from.x, y: zoomed.y + to.y - from.y };
}

/** What a finger landing means for the editor. */
export type Landing = 'stroke' | 'pinch' | 'cancel-stroke-and-pinch' | 'ignore';

/** Follows the fingers on the view; the editor asks it what each touch event means. */
export class Touches {
  private spots = new Map<number, Spot>();
  private strokeStarted: number | null = null;
  private pinching = false;

  get isPinching(): boolean {
    return this.pinching;
  }

  /** A finger lands at a point of the view at a time in ms. */
  down(id: number, at: Spot, now: number): Landing {
    this.spots.set(id, at);
    if (this.spots.size === 1) {
      this.strokeStarted = now;
      return 'stroke';
    }
    if (this.pinching || this.spots.size > 2) return 'ignore';
    // A stroke that has gone on for a while keeps going; the new finger is a palm or a slip.
    if (this.strokeStarted !== null && now - this.strokeStarted > PINCH_GRACE_MS) {
      this.spots.delete(id);
      return 'ignore';
    }
    this.pinching = true;
    this.strokeStarted = null;
    return 'cancel-stroke-and-pinch';
  }

  /** A finger moves: the new view while pinching, else null (the finger draws). */
  move(id: number, at: Spot, v: ViewState): ViewState | null {
    const was = this.spots.get(id);
    if (!was) return null;
    if (!this.pinching || this.spots.size < 2) {
      this.spots.set(id, at);
      return null;
    }
    const pair = [...this.spots.entries()];
    const before = [pair[0][1], pair[1][1]] as const;
    this.spots.set(id, at);
    const after = [this.spots.get(pair[0][0])!, this.spots.get(pair[1][0])!] as const;
    return pinched(v, before, after);
  }

  /** A finger lifts (or the browser took it): true when it belonged to a pinch. */
  up(id: number): boolean {
    if (!this.spots.delete(id)) return false;
    const was = this.pinching;
    // The pinch lasts until the last finger lifts, so the one left behind doesn't start drawing.
    if (this.spots.size === 0) {
      this.pinching = false;
      this.strokeStarted = null;
    }
    return was;
  }

  /** Whether this finger is one the view follows. */
  has(id: number): boolean {
    return this.spots.has(id);
  }
}
