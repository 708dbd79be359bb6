// How the finish screen keeps the camera video in step with the screen video: small drifts
// are made up by playing the camera a little faster or slower, large ones by a jump.

export interface Follow {
  rate: number;
  /** Where the camera jumps to, or null to leave it. */
  seekTo: number | null;
}

/** What the camera does, given both videos' times (seconds) and whether they play. */
export function cameraFollows(screenTime: number, cameraTime: number, playing: boolean): Follow {
  const drift = cameraTime - screenTime;
  const size = Math.abs(drift);
  if (!playing || size > 1) return { rate: 1, seekTo: size > (playing ? 1 : 0.04) ? screenTime : null };
  if (size < 0.04) return { rate: 1, seekTo: null };
  return { rate: 1 - Math.max(-0.1, Math.min(0.1, drift)), seekTo: null };
}

/** Where playing starts: from 0 again within 0.1 s of the end. */
export const playFrom = (time: number, duration: number): number => (duration > 0 && duration - time < 0.1 ? 0 : time);

/** A video at 0 shows its first frame from 0.04 s (some engines show nothing at 0). */
export const shownTime = (time: number): number => (time === 0 ? 0.04 : time);

/** "m:ss / m:ss". */
export function timesText(at: number, duration: number): string {
  const clock = (s: number) => {
    const whole = Math.max(0, Math.floor(Number.isFinite(s) ? s : 0));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  };
  return `${clock(at)} / ${clock(duration)}`;
}
