// Times as the editor writes and reads them. Project times are microseconds.
import { SECOND } from '../own';

/** m:ss.s — minutes, then seconds with one decimal. */
export function formatTime(us: number): string {
  const tenths = Math.round(Math.max(0, us) / (SECOND / 10));
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${m}:${s.toFixed(1).padStart(4, '0')}`;
}

/** m:ss — whole seconds. */
export function formatWhole(us: number): string {
  const t = Math.round(Math.max(0, us) / SECOND);
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
}

/** m:ss.cc — the timeline's clock. */
export function formatClock(us: number): string {
  const cs = Math.round(Math.max(0, us) / (SECOND / 100));
  const m = Math.floor(cs / 6000);
  const s = (cs - m * 6000) / 100;
  return `${m}:${s.toFixed(2).padStart(5, '0')}`;
}

/** Seconds ("12.5") or minutes:seconds ("1:02.5") to microseconds; null for anything else. */
export function parseTime(text: string): number | null {
  const t = text.trim().replace(',', '.');
  const m = /^(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$/.exec(t);
  if (!m) return null;
  const minutes = m[1] === undefined ? 0 : Number(m[1]);
  const seconds = Number(m[2]);
  if (m[1] !== undefined && seconds >= 60) return null;
  const v = Math.round((minutes * 60 + seconds) * SECOND);
  return Number.isFinite(v) ? v : null;
}

const TICKS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

/** Seconds between ruler ticks: the first step at least 80 px wide. */
export const rulerStep = (pxPerSecond: number): number => TICKS.find((s) => s * pxPerSecond >= 80) ?? 900;

/** A tick's label: m:ss, with ".5" on half seconds. */
export function tickLabel(seconds: number): string {
  const whole = Math.floor(seconds + 1e-9);
  const half = seconds - whole >= 0.25;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}${half ? '.5' : ''}`;
}

export const SCALE_MIN = 2;
export const SCALE_MAX = 400;
export const SCALE_DEFAULT = 40;

/** Pixels per second that fit max(5 s, the scene) into `width` pixels. */
export function fittedScale(sceneLength: number, width: number): number {
  const seconds = Math.max(5, sceneLength / SECOND);
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, width / seconds));
}

/** One frame at a frame rate, in microseconds. */
export const frameLength = (fps: number): number => SECOND / (fps > 0 ? fps : 30);

export const toFrame = (us: number, fps: number): number => Math.round(Math.round(us / frameLength(fps)) * frameLength(fps));

/**
 * Where a dragged time lands: the nearest target within 8 px, else the nearest frame.
 * Targets are 0, the playhead, markers and other items' edges.
 */
export function snapTime(us: number, targets: readonly number[], pxPerSecond: number, fps: number): number {
  const reach = (8 / pxPerSecond) * SECOND;
  let best: number | null = null;
  for (const t of targets) {
    const d = Math.abs(t - us);
    if (d <= reach && (best === null || d < Math.abs(best - us))) best = t;
  }
  return best ?? toFrame(us, fps);
}
