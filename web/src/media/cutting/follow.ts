// What cuts and speed changes do to the files beside a media file: words, cues and script
// places move with the kept time; what was cut goes with it.
import type { Cue } from '../captions/vtt';
import type { ScriptPlace, Transcript, TranscriptSegment, TranscriptWord } from '../captions/sidecars';
import { totalLength, type Range } from './ranges';

/** Output time of a kept moment; a moment inside a cut goes to the start of the next kept part. */
export function mapTime(keep: readonly Range[], t: number): number | null {
  let offset = 0;
  for (const k of keep) {
    if (t < k.start) return offset;
    if (t <= k.end) return offset + (t - k.start);
    offset += k.end - k.start;
  }
  return null;
}

const isKept = (keep: readonly Range[], t: number) => keep.some((k) => k.start <= t && t < k.end);

/** The output span of the kept parts of [start, end], and how much of it is kept. */
function keptSpan(keep: readonly Range[], start: number, end: number): { start: number; end: number; kept: number } | null {
  let offset = 0;
  let first: number | null = null;
  let last = 0;
  let kept = 0;
  for (const k of keep) {
    const s = Math.max(start, k.start);
    const e = Math.min(end, k.end);
    if (e > s || (e === s && start === end && s >= k.start && s < k.end)) {
      if (first === null) first = offset + (s - k.start);
      last = offset + (e - k.start);
      kept += e - s;
    }
    offset += k.end - k.start;
  }
  return first === null ? null : { start: first, end: last, kept };
}

const mid = (w: { start: number; end: number }) => (w.start + w.end) / 2;

export function mapTranscript(t: Transcript, keep: readonly Range[], speed: number): Transcript {
  const segments: TranscriptSegment[] = [];
  for (const s of t.segments) {
    const words: TranscriptWord[] = [];
    for (const w of s.words) {
      if (!isKept(keep, mid(w))) continue;
      const span = keptSpan(keep, w.start, w.end);
      if (span) words.push({ ...w, start: span.start / speed, end: span.end / speed });
    }
    if (s.words.length > 0 && words.length === 0) continue;
    const own = keptSpan(keep, s.start, s.end);
    if (words.length === 0 && !own) continue;
    segments.push({
      start: words.length > 0 ? words[0].start : own!.start / speed,
      end: words.length > 0 ? words[words.length - 1].end : own!.end / speed,
      text: words.length === s.words.length ? s.text : words.map((w) => w.text.trim()).join(' '),
      words,
    });
  }
  return { ...t, segments, duration: totalLength(keep) / speed };
}

const MIN_KEPT = 0.05;

/** Cues through the cut: the spoken words inside a cue decide what stays of it, else half its length. */
export function mapCues(cues: readonly Cue[], keep: readonly Range[], speed: number, words: readonly TranscriptWord[] = []): Cue[] {
  const out: Cue[] = [];
  for (const c of cues) {
    const span = keptSpan(keep, c.start, c.end);
    if (!span || span.kept < MIN_KEPT) continue;
    const inside = words.filter((w) => mid(w) >= c.start && mid(w) <= c.end);
    let text = c.text;
    if (inside.length === 0) {
      // Kept lengths are sums of floats; half of a cue kept counts as half.
      if (span.kept < (c.end - c.start) / 2 - 1e-9) continue;
    } else {
      const cut = inside.map((w) => !isKept(keep, mid(w)));
      if (cut.every(Boolean)) continue;
      if (cut.some(Boolean)) {
        const lines = c.text.split('\n').map((l) => l.split(/\s+/).filter((x) => x !== ''));
        const total = lines.reduce((n, l) => n + l.length, 0);
        let i = 0;
        text = lines
          .map((l) => l.filter(() => !cut[Math.floor((i++ * inside.length) / total)]).join(' '))
          .filter((l) => l !== '')
          .join('\n');
        if (text === '') continue;
      }
    }
    const prevEnd = out.length > 0 ? out[out.length - 1].end : 0;
    const start = Math.max(span.start / speed, prevEnd);
    const end = span.end / speed;
    if (end - start < MIN_KEPT / speed) continue;
    out.push({ start, end, text });
  }
  return out;
}

export function mapPlaces(places: readonly ScriptPlace[], keep: readonly Range[], speed: number): ScriptPlace[] {
  const end = totalLength(keep);
  return places.map((p) => ({ ...p, at: (mapTime(keep, p.at) ?? end) / speed }));
}

/** Every word of a transcript, in order. */
export const transcriptWords = (t: Transcript | null): TranscriptWord[] => (t ? t.segments.flatMap((s) => s.words) : []);
