import { describe, expect, it } from 'vitest';
import { choicePie, keptWatching, keptWatchingNote, monthlyShape } from '../../../../src/online/share/charts';

const choice = (letter: string, picks: number) => ({ id: letter, letter, text: letter, picks, correct: false });

describe('the choice pie', () => {
  it('starts at the top, goes clockwise and leaves out empty slices', () => {
    const slices = choicePie([choice('A', 3), choice('B', 0), choice('C', 1)], 0);
    expect(slices.map((s) => s.letter)).toEqual(['A', 'C']);
    expect(slices[0].path).toBe('M100 100L100 10A90 90 0 1 1 10 100Z');
    expect(slices[1].path).toBe('M100 100L10 100A90 90 0 0 1 100 10Z');
  });

  it.each([
    ['one slice is a full circle with its chip in the middle', [choice('A', 4)], 0, [{ path: null, chip: { x: 100, y: 100 } }]],
    ['a slice under 7% has no chip', [choice('A', 14), choice('B', 1)], 0, [{ chip: { x: 111.6, y: 154.58 } }, { chip: null }]],
    ['picks of removed choices come last, neutral and unlettered', [choice('A', 1)], 1, [{ letter: 'A' }, { letter: null, colour: 'var(--sl-color-neutral-400)' }]],
  ])('%s', (_, choices, other, expected) => {
    const slices = choicePie(choices, other);
    expect(slices).toHaveLength(expected.length);
    expected.forEach((e, k) => expect(slices[k]).toMatchObject(e));
  });

  it('gives the ninth choice the neutral colour', () => {
    const slices = choicePie(Array.from({ length: 9 }, (_, k) => choice(String(k), 1)), 0);
    expect(new Set(slices.slice(0, 8).map((s) => s.colour)).size).toBe(8);
    expect(slices[8].colour).toBe('var(--sl-color-neutral-400)');
  });
});

describe('who kept watching', () => {
  it.each([
    ['five points give four figures', [[0, 1], [10, 0.9], [20, 0.8], [30, 0.5], [40, 0.25]], '90% were still watching at 0:10; 80% at 0:20; 50% at 0:30; 25% at 0:40.'],
    ['a quarter point sharing a share with the one before is skipped', [[0, 1], [10, 0.8], [20, 0.8], [30, 0.5], [75, 0.5]], '80% were still watching at 0:10; 50% at 0:30.'],
    ['two points give at most two figures', [[0, 1], [65, 0.4]], '100% were still watching at 0:00; 40% at 1:05.'],
    ['one point gives none', [[0, 1]], ''],
  ])('%s', (_, points, note) => {
    expect(keptWatchingNote(points.map(([at, share]) => ({ at, share })))).toBe(note);
  });

  it('scales time by the longer of the duration and the last point, and closes the area on the base line', () => {
    expect(keptWatching([{ at: 0, share: 1 }, { at: 50, share: 0.5 }], 100)).toEqual({ line: 'M0 0L50 50', area: 'M0 0L50 50L50 100L0 100Z' });
    expect(keptWatching([{ at: 0, share: 1 }, { at: 200, share: 0 }], 100)?.line).toBe('M0 0L100 100');
    expect(keptWatching([{ at: 0, share: 1 }, { at: 1, share: 0 }], null)).toBeNull();
  });
});

it('draws twelve months with the largest at 92% of the height', () => {
  const shape = monthlyShape([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1]);
  expect(shape.points[0]).toEqual({ x: 0, y: 100 });
  expect(shape.points[10]).toEqual({ x: 90.91, y: 8 });
  expect(shape.points[11]).toEqual({ x: 100, y: 54 });
});
