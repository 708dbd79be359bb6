// Proposed mutes and cuts for filler words and long pauses.
import { translate } from '../../core/i18n';
import { normalizeWord } from '../../prompter/words';
import type { Transcript } from '../captions/sidecars';
import { normalizeCuts, subtractRanges, type Range } from '../cutting/ranges';
import { cleanWords } from './words';

export interface FillerSettings {
  fillers: boolean;
  fillerMode: 'mute' | 'cut';
  pauses: boolean;
  /** A pause is a gap longer than this many seconds (0.75, 1, 1.5 or 2). */
  pauseLength: number;
}
export const DEFAULT_FILLER_SETTINGS: FillerSettings = { fillers: true, fillerMode: 'mute', pauses: true, pauseLength: 1 };
export const PAUSE_LENGTHS = [0.75, 1, 1.5, 2] as const;

const MUTE_PAD = 0.04;
const CUT_MARGIN = 0.15;
const LEAST_CUT = 0.05;

/** Its normalised text, or that with repeated letters cut to two or to one ("ummm" → "umm", "um"). */
export function isFiller(text: string, fillers: ReadonlySet<string>): boolean {
  const n = normalizeWord(text);
  return fillers.has(n) || fillers.has(n.replace(/(.)\1+/gu, '$1$1')) || fillers.has(n.replace(/(.)\1+/gu, '$1'));
}

export interface Proposal {
  cuts: Range[];
  mutes: Range[];
  fillersMuted: number;
  fillersCut: number;
  pausesCut: number;
}

const inside = (r: Range, ranges: readonly Range[]) => ranges.some((o) => o.start <= r.start + 1e-6 && r.end <= o.end + 1e-6);

export function proposeFillerEdits(
  t: Transcript,
  duration: number,
  fillerSet: ReadonlySet<string>,
  settings: FillerSettings,
  current: { cuts: readonly Range[]; mutes: readonly Range[] } = { cuts: [], mutes: [] },
): Proposal {
  const words = cleanWords(t)
    .filter((w) => normalizeWord(w.text) !== '')
    .map((w) => ({ ...w, filler: settings.fillers && isFiller(w.text, fillerSet) }));
  const spoken = words.filter((w) => !w.filler);
  let cuts: Range[] = [];
  let mutes: Range[] = [];
  let fillerCount = 0;
  const cutMode = settings.fillerMode === 'cut';

  for (let i = 0; i < words.length; ) {
    if (!words[i].filler) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < words.length && words[j + 1].filler) j++;
    const start = words[i].start;
    const end = Math.max(...words.slice(i, j + 1).map((w) => w.end));
    const prev = i > 0 ? words[i - 1].end : undefined;
    const next = j + 1 < words.length ? words[j + 1].start : undefined;
    const range = cutMode
      ? { start: prev === undefined ? start : prev + Math.min(CUT_MARGIN, start - prev), end: next === undefined ? end : next - Math.min(CUT_MARGIN, next - end) }
      : { start: start - Math.min(MUTE_PAD, start - (prev ?? 0)), end: end + Math.min(MUTE_PAD, (next ?? duration) - end) };
    const candidates = subtractRanges([range], spoken);
    const already = cutMode ? current.cuts : [...current.cuts, ...current.mutes];
    if (candidates.length > 0 && !candidates.every((c) => inside(c, already))) {
      (cutMode ? cuts : mutes).push(...candidates);
      fillerCount += j - i + 1;
    }
    i = j + 1;
  }

  let pauses = 0;
  if (settings.pauses) {
    const longer = (a: number, b: number) => b - a > settings.pauseLength;
    const gaps: Range[] = [];
    if (words.length > 0) {
      if (longer(0, words[0].start)) gaps.push({ start: 0, end: words[0].start - CUT_MARGIN });
      for (let i = 0; i + 1 < words.length; i++) {
        if (cutMode && words[i].filler) continue;
        if (longer(words[i].end, words[i + 1].start)) gaps.push({ start: words[i].end + CUT_MARGIN, end: words[i + 1].start - CUT_MARGIN });
      }
      const last = words[words.length - 1];
      if (longer(last.end, duration)) gaps.push({ start: last.end + CUT_MARGIN, end: duration });
    }
    for (const g of gaps) {
      const pieces = subtractRanges([g], spoken).filter((p) => p.end - p.start >= LEAST_CUT && !inside(p, current.cuts));
      if (pieces.length > 0) pauses++;
      cuts.push(...pieces);
    }
  }

  cuts = normalizeCuts(cuts, duration).filter((c) => c.end - c.start >= LEAST_CUT);
  mutes = normalizeCuts(mutes, duration);
  return { cuts, mutes, fillersMuted: cutMode ? 0 : fillerCount, fillersCut: cutMode ? fillerCount : 0, pausesCut: pauses };
}

/** "2 filler words muted, 1 pause cut", or what says nothing was found. */
export function proposalSummary(p: Proposal, settings: FillerSettings): string {
  const parts: string[] = [];
  if (p.fillersMuted > 0) parts.push(p.fillersMuted === 1 ? translate('{n} filler word muted', [1]) : translate('{n} filler words muted', [p.fillersMuted]));
  if (p.fillersCut > 0) parts.push(p.fillersCut === 1 ? translate('{n} filler word cut', [1]) : translate('{n} filler words cut', [p.fillersCut]));
  if (p.pausesCut > 0) parts.push(p.pausesCut === 1 ? translate('{n} pause cut', [1]) : translate('{n} pauses cut', [p.pausesCut]));
  if (parts.length > 0) return parts.join(', ');
  return settings.fillers && settings.fillerMode === 'mute' ? translate('Nothing to mute or cut.') : translate('Nothing to cut.');
}
