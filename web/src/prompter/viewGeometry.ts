// The text view's measurements, kept apart from the component so they can be tested with
// made-up line tops.
import { baseFontPx } from './settings';

export const LINE_HEIGHT = 1.4;

/** Read lines kept above the current one: fewer when the view is too short for them. */
export function linesKept(viewHeight: number, textScale: number, linesAbove: number): number {
  if (!viewHeight) return linesAbove;
  const line = baseFontPx * textScale * LINE_HEIGHT;
  return Math.min(linesAbove, Math.max(1, Math.floor(viewHeight / line) - 2));
}

export interface LineGeometry {
  first: number;
  next: number;
  fraction: number;
  step: number;
}

/**
 * Where word `i` sits on its rendered line. `top(k)` is the top of word k's first element,
 * or null when it has none.
 */
export function lineGeometry(i: number, top: (k: number) => number | null): LineGeometry | null {
  const t0 = top(i);
  if (t0 === null) return null;
  let first = i;
  while (first > 0 && top(first - 1) === t0) first--;
  let next = i + 1;
  while (top(next) === t0) next++;
  const nextTop = top(next);
  return { first, next, fraction: (i - first) / (next - first), step: nextTop === null ? 0 : nextTop - t0 };
}

/** The first word of the line below (null on the last line) or above (-1 on the first). */
export function lineStartFrom(current: number, direction: number, count: number, top: (k: number) => number | null): number | null {
  if (count === 0) return null;
  const i = Math.max(0, current);
  const g = lineGeometry(i, top);
  if (!g) return null;
  if (direction === 1) return g.next < count && top(g.next) !== null ? g.next : null;
  if (g.first === 0) return -1;
  const above = lineGeometry(g.first - 1, top);
  return above ? above.first : -1;
}

/**
 * The scroll offset that puts the current line k of its own line heights and a quarter
 * line below the top; `glide` moves a share of a line per word, otherwise the next line
 * comes up once the reader is `nextLineAt` of the way along.
 */
export function scrollTop(
  wordTop: number,
  g: LineGeometry,
  lineHeight: number,
  kept: number,
  glide: boolean,
  nextLineAt: number,
): number {
  let t = wordTop;
  if (glide) t += g.fraction * g.step;
  else if (g.fraction >= nextLineAt) t += g.step;
  return Math.max(0, t - lineHeight * kept - 0.25 * lineHeight);
}

/** Side padding: the larger of the base padding and half of the width beyond the line length. */
export function sidePadding(pad: 'normal' | 'tight' | 'wide', lineLength: number | null): string {
  const base = pad === 'tight' ? '1rem' : pad === 'wide' ? '8vw' : '1.5rem';
  return lineLength === null ? base : `max(${base}, calc((100% - ${lineLength}ch) / 2))`;
}
