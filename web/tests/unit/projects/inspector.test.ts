// A title's animation choices as the inspector changes them.
import { describe, expect, it } from 'vitest';
import { withAnimation, type Animate } from '../../../src/projects/editor/inspector';
import { S } from './fixtures';

describe("a title's animations", () => {
  const both: Animate = { in: { kind: 'fade', duration: S }, out: { kind: 'pop', duration: S / 4 } };
  it.each<[string, Animate | undefined, Parameters<typeof withAnimation>[1], Parameters<typeof withAnimation>[2], Animate | undefined]>([
    ['a new kind lasts half a second', undefined, 'in', { kind: 'rise' }, { in: { kind: 'rise', duration: S / 2 } }],
    ['another kind keeps the length', both, 'in', { kind: 'words' }, { in: { kind: 'words', duration: S }, out: both.out }],
    ['a length keeps the kind', both, 'out', { duration: 0.75 * S }, { in: both.in, out: { kind: 'pop', duration: 0.75 * S } }],
    ['a length past the item is cut to it', both, 'out', { duration: 9 * S }, { in: both.in, out: { kind: 'pop', duration: 2 * S } }],
    ['a length without a kind changes nothing', undefined, 'in', { duration: S }, undefined],
    ['no animation on one side keeps the other', both, 'in', { kind: '' }, { out: both.out }],
    ['no animation on either side drops it all', { out: both.out }, 'out', { kind: '' }, undefined],
  ])('%s', (_, animate, side, change, expected) => {
    expect(withAnimation(animate, side, change, 2 * S)).toEqual(expected);
  });
});
