// Words of a transcript as the cut view uses them: cleaned, sorted, filler-marked, and the spans
// that cutting or putting back a selection of them makes.
import { normalizeWord } from '../../prompter/words';
import type { Transcript } from '../captions/sidecars';
import { normalizeCuts, subtractRanges, type Range } from '../cutting/ranges';

export interface CutWord {
  start: number;
  end: number;
  text: string;
  /** Starts a paragraph: 2 s or more after the words before. */
  paragraph: boolean;
}

const NO_BLANKS = new Set(['zh', 'ja', 'th', 'lo', 'km', 'my', 'yue']);
/** Words of these languages are written without blanks between them. */
export const wordJoiner = (language: string | undefined): string => (NO_BLANKS.has((language ?? '').split(/[-_]/)[0].toLowerCase()) ? '' : ' ');

/** Trimmed, end ≥ start, words with nothing to say dropped, sorted by start. */
export function cleanWords(t: Transcript): { start: number; end: number; text: string }[] {
  return t.segments
    .flatMap((s) => s.words)
    .map((w) => ({ start: w.start, end: Math.max(w.start, w.end), text: w.text.trim() }))
    .filter((w) => w.text !== '')
    .sort((a, b) => a.start - b.start);
}

/** The panel's words: punctuation joined to the word before, paragraphs at 2 s gaps. */
export function panelWords(t: Transcript): CutWord[] {
  const out: CutWord[] = [];
  for (const w of cleanWords(t)) {
    const last = out[out.length - 1];
    if (normalizeWord(w.text) === '') {
      if (last) {
        last.text += w.text;
        last.end = Math.max(last.end, w.end);
      }
      continue;
    }
    out.push({ ...w, paragraph: last !== undefined && w.start - last.end >= 2 });
  }
  return out;
}

export const isWordCut = (w: { start: number; end: number }, cuts: readonly Range[]): boolean => {
  const mid = (w.start + w.end) / 2;
  return cuts.some((c) => c.start <= mid && mid < c.end);
};

const margin = (gap: number) => Math.min(0.15, Math.max(0, gap) / 2);

/** The span that cutting words a..b removes, reaching into half the gaps around them (at most 0.15 s). */
export function wordsCutSpan(words: readonly CutWord[], a: number, b: number, duration: number): Range {
  const start = a === 0 ? 0 : words[a - 1].end + margin(words[a].start - words[a - 1].end);
  const end = b >= words.length - 1 ? duration : words[b + 1].start - margin(words[b + 1].start - words[b].end);
  return { start, end };
}

/** Cuts with words a..b put back; what is left of a cut shorter than 0.05 s goes too. */
export function putWordsBack(cuts: readonly Range[], words: readonly CutWord[], a: number, b: number, duration: number): Range[] {
  const start = a === 0 ? 0 : words[a].start - margin(words[a].start - words[a - 1].end);
  const end = b >= words.length - 1 ? duration : words[b].end + margin(words[b + 1].start - words[b].end);
  return normalizeCuts(subtractRanges(cuts, [{ start, end }]), duration).filter((r) => r.end - r.start >= 0.05);
}

/** Clicking a cut word selects its whole run of cut words. */
export function cutRunAround(words: readonly CutWord[], i: number, cuts: readonly Range[]): [number, number] {
  let a = i;
  let b = i;
  while (a > 0 && isWordCut(words[a - 1], cuts)) a--;
  while (b < words.length - 1 && isWordCut(words[b + 1], cuts)) b++;
  return [a, b];
}

/**
 * The word selection after Left or Right in the panel: one word on (Shift moves the end away
 * from the anchor), held within the words. `focus` is the word to seek to.
 */
export function stepWordSelection(
  selection: readonly [number, number] | null,
  anchor: number,
  count: number,
  dir: -1 | 1,
  extend: boolean,
): { selection: [number, number]; anchor: number; focus: number } | null {
  if (count === 0) return null;
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  if (!selection) {
    const first = dir > 0 ? 0 : count - 1;
    return { selection: [first, first], anchor: first, focus: first };
  }
  const [a, b] = selection;
  if (!extend) {
    const focus = clamp((dir > 0 ? b : a) + dir);
    return { selection: [focus, focus], anchor: focus, focus };
  }
  const from = anchor === a ? b : anchor === b ? a : dir > 0 ? b : a;
  const pin = from === b ? a : b;
  const focus = clamp(from + dir);
  return { selection: [Math.min(pin, focus), Math.max(pin, focus)], anchor: pin, focus };
}
