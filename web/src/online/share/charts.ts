// The geometry and texts of the statistics charts: the choice pie, who kept watching, and the
// twelve-month chart. Pure, so the dialogs only draw what these give.
import { translate } from '../../core/i18n';
import type { ChoiceFigure } from './analysis';

export interface PieSlice {
  letter: string | null;
  count: number;
  colour: string;
  /** An SVG path, or null for a full circle. */
  path: string | null;
  /** Where the letter chip goes, or null when the slice is under 7%. */
  chip: { x: number; y: number } | null;
}

const R = 90;
const C = 100;
const round = (n: number) => Math.round(n * 100) / 100;
const point = (angle: number, r: number) => ({ x: round(C + r * Math.sin(angle)), y: round(C - r * Math.cos(angle)) });

const SERIES = ['sky', 'amber', 'emerald', 'rose', 'violet', 'orange', 'teal', 'fuchsia'];
const NEUTRAL = 'var(--sl-color-neutral-400)';
export const seriesColour = (k: number) => (k < SERIES.length ? `var(--sl-color-${SERIES[k]}-500)` : NEUTRAL);

/** Slices of the picks, from the top going clockwise; choices first, then picks of removed choices. */
export function choicePie(choices: readonly ChoiceFigure[], otherPicks: number): PieSlice[] {
  const parts = [
    ...choices.map((c, k) => ({ letter: c.letter, count: c.picks, colour: seriesColour(k) })),
    { letter: null, count: otherPicks, colour: NEUTRAL },
  ].filter((p) => p.count > 0);
  const total = parts.reduce((n, p) => n + p.count, 0);
  if (parts.length === 1) return [{ ...parts[0], path: null, chip: parts[0].letter ? { x: C, y: C } : null }];
  let at = 0;
  return parts.map((p) => {
    const from = (at / total) * 2 * Math.PI;
    at += p.count;
    const to = (at / total) * 2 * Math.PI;
    const a = point(from, R);
    const b = point(to, R);
    const large = to - from > Math.PI ? 1 : 0;
    const mid = point((from + to) / 2, R * 0.62);
    return {
      ...p,
      path: `M${C} ${C}L${a.x} ${a.y}A${R} ${R} 0 ${large} 1 ${b.x} ${b.y}Z`,
      chip: p.letter && p.count / total >= 0.07 ? mid : null,
    };
  });
}

/** "m:ss". */
export const clock = (seconds: number) => {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

/** The "Who kept watching" area and line in a 100 × 100 box, or null without two points and a duration. */
export function keptWatching(dropOff: readonly { at: number; share: number }[], duration: number | null): { line: string; area: string } | null {
  if (dropOff.length < 2 || !duration) return null;
  const span = Math.max(duration, dropOff[dropOff.length - 1].at, 1);
  const pts = dropOff.map((d) => `${round((d.at / span) * 100)} ${round(100 - d.share * 100)}`);
  const line = `M${pts.join('L')}`;
  const first = round((dropOff[0].at / span) * 100);
  const last = round((dropOff[dropOff.length - 1].at / span) * 100);
  return { line, area: `${line}L${last} 100L${first} 100Z` };
}

/** The note under the chart: the share still watching at the quarters of the points. */
export function keptWatchingNote(dropOff: readonly { at: number; share: number }[]): string {
  const n = dropOff.length;
  if (n < 2) return '';
  const kept: { at: number; share: number }[] = [];
  for (const q of [0.25, 0.5, 0.75, 1]) {
    const p = dropOff[Math.floor((n - 1) * q + 0.5)];
    const before = kept[kept.length - 1];
    if (before && (before.at === p.at || before.share === p.share)) continue;
    kept.push(p);
  }
  const pct = (s: number) => `${Math.round(s * 100)}%`;
  const [head, ...rest] = kept;
  return (
    translate('{percent} were still watching at {time}', [pct(head.share), clock(head.at)]) +
    rest.map((p) => '; ' + translate('{percent} at {time}', [pct(p.share), clock(p.at)])).join('') +
    '.'
  );
}

/** The twelve-month chart's line and area over a 100 × 100 box. */
export function monthlyShape(counts: readonly number[]): { line: string; area: string; points: { x: number; y: number }[] } {
  const top = Math.max(1, ...counts);
  const points = counts.map((c, i) => ({ x: round((i / 11) * 100), y: round(100 - (c / top) * 92) }));
  const line = `M${points.map((p) => `${p.x} ${p.y}`).join('L')}`;
  return { line, area: `${line}L100 100L0 100Z`, points };
}
