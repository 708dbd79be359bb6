// The choices of a project's export settings.
import { even } from '../projectFile';

export const SIZES: readonly number[] = [2160, 1440, 1080, 720, 480];
export const FRAME_RATES: readonly number[] = [24, 25, 30, 50, 60];

/** The frame size whose short side is `p`, in the project's shape. */
export function bakeSize(frame: { width: number; height: number }, p: number): { width: number; height: number } {
  const r = frame.width / frame.height;
  return r >= 1 ? { width: even(p * r), height: even(p) } : { width: even(p), height: even(p / r) };
}
