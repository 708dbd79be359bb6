// Where the camera bubble floats: in the chosen corner of the monitor, clear of its edges.
import { describe, expect, it } from 'vitest';
import { bubblePlace } from '../../../src/media/recorder/cameraBubble';

describe('the camera bubble', () => {
  const area = { width: 1920, height: 1080, left: 0, top: 0 };
  it.each([
    ['top-left', area, { x: 24, y: 24 }],
    ['top-right', area, { x: 1576, y: 24 }],
    ['bottom-left', area, { x: 24, y: 876 }],
    ['bottom-right', area, { x: 1576, y: 876 }],
    // a second monitor to the right, scaled to 1280 × 720 logical units
    ['bottom-right', { width: 1280, height: 720, left: 1920, top: 0 }, { x: 2856, y: 516 }],
  ] as const)('%s of %o', (corner, a, want) => {
    expect(bubblePlace(a, corner)).toEqual({ width: 320, height: 180, ...want });
  });
});
