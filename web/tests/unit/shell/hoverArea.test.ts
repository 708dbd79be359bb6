// The interactive tooltip's area: trigger, body and the corridor between them, each 1 px larger.
import { describe, expect, it } from 'vitest';
import { corridor, inHoverArea, type Box } from '../../../src/shell/hoverArea';

const b = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const trigger = b(100, 100, 140, 120);

describe('tooltip hover area', () => {
  it.each([
    ['body above, overlapping horizontally: the vertical gap as wide as the overlap', b(90, 60, 130, 90), b(100, 90, 130, 100)],
    ['body to the right, overlapping vertically: the horizontal gap', b(150, 110, 200, 130), b(140, 110, 150, 120)],
    ['body diagonal: no corridor', b(150, 40, 200, 90), null],
  ])('%s', (_, body, gap) => {
    expect(corridor(trigger, body)).toEqual(gap);
  });

  it.each([
    ['on the trigger', 120, 110, true],
    ['1 px outside the trigger', 99, 110, true],
    ['2 px outside the trigger', 98, 110, false],
    ['in the corridor', 115, 95, true],
    ['beside the corridor, above the trigger but past the overlap', 135, 95, false],
    ['on the body', 95, 70, true],
  ])('body above: %s', (_, x, y, inside) => {
    expect(inHoverArea(x, y, trigger, b(90, 60, 130, 90))).toBe(inside);
  });

  it('a body of zero width counts as not shown', () => {
    expect(inHoverArea(115, 95, trigger, b(115, 60, 115, 90))).toBe(false);
    expect(inHoverArea(115, 95, trigger, null)).toBe(false);
  });
});
