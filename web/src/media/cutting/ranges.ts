// Cut and mute lists: sorted, merged ranges of seconds, and what they leave of a file.
// Everything shorter than EPS is noise from dragging and rounding, so it is dropped.

export interface Range {
  start: number;
  end: number;
}

export const EPS = 0.01;
/** The shortest range dragging leaves (or the range's own length when shorter). */
export const MIN_DRAG = 0.05;
export const MUTE_FADE = 0.01;

export type Fade = 'sound' | 'out' | 'in';
export interface SoundPiece extends Range {
  fade: Fade;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function normalizeCuts(ranges: readonly Range[], duration: number): Range[] {
  const clean = ranges
    .map((r) => {
      const [a, b] = r.start <= r.end ? [r.start, r.end] : [r.end, r.start];
      return { start: clamp(a, 0, duration), end: clamp(b, 0, duration) };
    })
    .filter((r) => r.end - r.start >= EPS)
    .sort((a, b) => a.start - b.start);
  const out: Range[] = [];
  for (const r of clean) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end + EPS) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  if (out.length > 0) {
    if (out[0].start < EPS) out[0].start = 0;
    const last = out[out.length - 1];
    if (duration - last.end < EPS) last.end = duration;
  }
  return out;
}

export function keptRanges(cuts: readonly Range[], duration: number): Range[] {
  const kept: Range[] = [];
  let at = 0;
  for (const c of normalizeCuts(cuts, duration)) {
    if (c.start - at >= EPS) kept.push({ start: at, end: c.start });
    at = c.end;
  }
  if (duration - at >= EPS) kept.push({ start: at, end: duration });
  return kept;
}

export const totalLength = (ranges: readonly Range[]): number => ranges.reduce((sum, r) => sum + (r.end - r.start), 0);

export const keptLength = (cuts: readonly Range[], duration: number): number => totalLength(keptRanges(cuts, duration));

export const cutAt = (cuts: readonly Range[], t: number): Range | undefined => cuts.find((c) => c.start <= t && t < c.end);

export const addCut = (cuts: readonly Range[], range: Range, duration: number): Range[] => normalizeCuts([...cuts, range], duration);

export function subtractRanges(ranges: readonly Range[], holes: readonly Range[]): Range[] {
  let pieces = ranges.map((r) => ({ ...r }));
  for (const h of holes) {
    const next: Range[] = [];
    for (const p of pieces) {
      if (h.end <= p.start || h.start >= p.end) {
        next.push(p);
        continue;
      }
      if (h.start - p.start >= EPS) next.push({ start: p.start, end: h.start });
      if (p.end - h.end >= EPS) next.push({ start: h.end, end: p.end });
    }
    pieces = next;
  }
  return pieces.filter((p) => p.end - p.start >= EPS);
}

export const mutesOutsideCuts = (mutes: readonly Range[], cuts: readonly Range[], duration: number): Range[] =>
  subtractRanges(normalizeCuts(mutes, duration), cuts);

export function timeAfterCuts(cuts: readonly Range[], t: number): number {
  let removed = 0;
  for (const c of cuts) {
    if (c.start >= t) break;
    removed += Math.min(c.end, t) - c.start;
  }
  return t - removed;
}

export function muteGain(mutes: readonly Range[], t: number): number {
  for (const m of mutes) {
    if (t < m.start || t > m.end) continue;
    const f = Math.min(MUTE_FADE, (m.end - m.start) / 2);
    if (f <= 0) return 0;
    return 1 - Math.min(1, Math.min(t - m.start, m.end - t) / f);
  }
  return 1;
}

export function soundPieces(keep: readonly Range[], mutes: readonly Range[]): SoundPiece[] {
  const pieces: SoundPiece[] = [];
  const sorted = [...mutes].sort((a, b) => a.start - b.start);
  for (const k of keep) {
    let at = k.start;
    for (const m of sorted) {
      const s = Math.max(m.start, k.start);
      const e = Math.min(m.end, k.end);
      if (e - s < EPS || s < at) continue;
      if (s - at > 0) pieces.push({ start: at, end: s, fade: 'sound' });
      const f = Math.min(MUTE_FADE, (e - s) / 2);
      pieces.push({ start: s, end: e - f, fade: 'out' }, { start: e - f, end: e, fade: 'in' });
      at = e;
    }
    if (k.end - at > 0) pieces.push({ start: at, end: k.end, fade: 'sound' });
  }
  return pieces;
}

export function roomFor(range: Range, others: readonly Range[], duration: number): Range {
  let start = 0;
  let end = duration;
  for (const o of others) {
    if (o.end <= range.start + EPS) start = Math.max(start, o.end);
    if (o.start >= range.end - EPS) end = Math.min(end, o.start);
  }
  return { start, end };
}

export interface Snap {
  to: readonly number[];
  within: number;
}

function snapped(t: number, snap: Snap | undefined): { t: number; by: number } {
  let best = { t, by: Infinity };
  for (const p of snap?.to ?? []) {
    const by = Math.abs(p - t);
    if (by <= snap!.within && by < best.by) best = { t: p, by };
  }
  return best;
}

export function dragRange(range: Range, how: 'move' | 'start' | 'end', delta: number, room: Range, snap?: Snap): Range {
  const length = range.end - range.start;
  const least = Math.min(MIN_DRAG, length);
  if (how === 'move') {
    let start = range.start + delta;
    const a = snapped(start, snap);
    const b = snapped(start + length, snap);
    if (a.by <= b.by && a.by !== Infinity) start = a.t;
    else if (b.by !== Infinity) start = b.t - length;
    start = clamp(start, room.start, Math.max(room.start, room.end - length));
    return { start, end: start + Math.min(length, room.end - room.start) };
  }
  if (how === 'start') {
    const start = clamp(snapped(range.start + delta, snap).t, room.start, range.end - least);
    return { start, end: range.end };
  }
  const end = clamp(snapped(range.end + delta, snap).t, range.start + least, room.end);
  return { start: range.start, end };
}
