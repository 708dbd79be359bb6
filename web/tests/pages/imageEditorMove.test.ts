// The image editor's Move tool and view gestures in Chromium: a lifted selection resized by a
// corner and by an edge, turned by its handle in 15° steps, the whole layer turned by a handle
// that lies beyond the picture's edge; two fingers pinching to zoom and moving to pan, without
// painting the stroke the first finger began.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, inWideWindow as wideWindow, useBrowser } from './support';
import { openPainted, pixelAt } from './imageEditorSupport';

const browser = useBrowser();
const inWideWindow = (use: (p: Page) => Promise<void>) => wideWindow(browser(), use);

const BLUE = [0, 0, 255, 255];
const WHITE = [255, 255, 255, 255];
const CLEAR = [0, 0, 0, 0];

/** Screen points of picture points, from where the picture is shown now. */
async function screenOf(p: Page, width: number): Promise<(x: number, y: number) => [number, number]> {
  const r = (await p.getByTestId('image-canvas').boundingBox())!;
  const k = r.width / width;
  return (x, y) => [r.x + x * k, r.y + y * k];
}

async function drag(p: Page, from: [number, number], to: [number, number], shift = false): Promise<void> {
  await p.mouse.move(...from);
  if (shift) await p.keyboard.down('Shift');
  await p.mouse.down();
  await p.mouse.move(...to, { steps: 6 });
  await p.mouse.up();
  if (shift) await p.keyboard.up('Shift');
}

/** Selects a rectangle of the picture and takes the Move tool. */
async function liftRectangle(p: Page, width: number, from: [number, number], to: [number, number]): Promise<void> {
  await p.getByTestId('image-editor').locator('[role="tab"][data-tab="select"]').click();
  const at = await screenOf(p, width);
  await drag(p, at(...from), at(...to));
  await p.waitForSelector('[data-testid="selection"] path');
  await p.click('[data-tool="move"]');
}

async function apply(p: Page): Promise<void> {
  await p.keyboard.press('Enter');
  await p.getByTestId('move-controls').waitFor({ state: 'hidden' });
}

const pixels = (p: Page, points: [number, number][]) => Promise.all(points.map(([x, y]) => pixelAt(p, x, y)));

describe('Move tool handles', () => {
  // A 100 × 40 blue block on a 200 × 150 white picture, lifted by its selection.
  const BLOCK = { x: 50, y: 50, width: 100, height: 40, colour: '#0000ff' };

  it.each([
    {
      name: 'a corner scales both sides alike, the opposite corner staying put',
      grab: [150, 90],
      to: [200, 110],
      // 1.5 times: 50..200 × 50..110.
      blue: [[195, 55], [195, 105], [60, 105]],
      white: [[45, 45], [100, 115]],
    },
    {
      name: 'an edge scales one side only',
      grab: [150, 70],
      to: [180, 70],
      // 1.3 times as wide: 50..180 × 50..90.
      blue: [[175, 55], [175, 85]],
      white: [[185, 70], [175, 95]],
    },
  ])('$name', async ({ grab, to, blue, white }) => {
    await inWideWindow(async (p) => {
      await openPainted(p, 'Resized', 200, 150, [BLOCK]);
      await liftRectangle(p, 200, [50, 50], [150, 90]);
      const at = await screenOf(p, 200);
      await drag(p, at(grab[0], grab[1]), at(to[0], to[1]));
      await apply(p);
      const got = await pixels(p, [...blue, ...white] as [number, number][]);
      expect(got).toEqual([...blue.map(() => BLUE), ...white.map(() => WHITE)]);
    });
  });

  it('turns the lifted pixels by the handle above them in 15° steps with Shift, and one undo takes it back', async () => {
    await inWideWindow(async (p) => {
      await openPainted(p, 'Turned', 200, 150, [BLOCK]);
      await liftRectangle(p, 200, [50, 50], [150, 90]);
      // Nothing is lifted before the first press: a click inside shows the box and its handles.
      const at = await screenOf(p, 200);
      await p.mouse.click(...at(100, 70));
      await p.getByTestId('transform-box').waitFor();
      const handle = (await p.locator('[data-handle="turn"]').boundingBox())!;
      const [cx, cy] = at(100, 70);
      // From straight above the centre to a little below its right: 96° or so, snapped to 90°.
      await drag(p, [handle.x + handle.width / 2, handle.y + handle.height / 2], [cx + 80, cy + 8], true);
      await apply(p);
      // Turned a quarter about its centre (100, 70): 80..120 × 20..120, leaving a hole where it was.
      expect(await pixels(p, [[100, 25], [100, 115], [85, 70], [60, 70], [140, 70], [100, 10]])).toEqual([BLUE, BLUE, BLUE, CLEAR, CLEAR, WHITE]);
      await p.keyboard.press('Control+z');
      await expect.poll(() => pixels(p, [[60, 70], [100, 25]])).toEqual([BLUE, WHITE]);
    });
  });

  it('turns the whole layer by its handle where it lies beyond the top of the picture', async () => {
    await inWideWindow(async (p) => {
      // A block at the left edge, to see where the layer went.
      await openPainted(p, 'Whole', 200, 150, [{ x: 0, y: 55, width: 40, height: 40, colour: '#0000ff' }]);
      await p.getByTestId('image-editor').locator('[role="tab"][data-tab="select"]').click();
      await p.click('[data-tool="move"]');
      const at = await screenOf(p, 200);
      await p.mouse.click(...at(100, 75));
      await p.getByTestId('transform-box').waitFor();
      const handle = (await p.locator('[data-handle="turn"]').boundingBox())!;
      const canvas = (await p.getByTestId('image-canvas').boundingBox())!;
      expect(handle.y + handle.height).toBeLessThan(canvas.y);
      const [cx, cy] = at(100, 75);
      await drag(p, [handle.x + handle.width / 2, handle.y + handle.height / 2], [cx + 100, cy], true);
      await apply(p);
      // A quarter turn clockwise about (100, 75): the block at the left is now at the top
      // (80..120 × 0..15 of what shows), and the layer no longer covers the picture's sides.
      expect(await pixels(p, [[100, 5], [10, 75], [190, 75], [100, 75]])).toEqual([BLUE, CLEAR, CLEAR, WHITE]);
    });
  });
});

describe('two fingers on the view', () => {
  it('pinch to zoom around the fingers and move together to pan, painting nothing', async () => {
    const context = await browser().newContext({ viewport: { width: 1400, height: 900 }, hasTouch: true });
    try {
      const p = await openApp(context, '/');
      await p.waitForSelector('nav[aria-label="Library"]');
      await openPainted(p, 'Pinched', 200, 150, []);
      const canvas = p.getByTestId('image-canvas');
      const cdp = await context.newCDPSession(p);
      const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', points: [number, number][]) =>
        cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
      const at = await screenOf(p, 200);
      const [x0, y0] = at(60, 75);
      const [x1] = at(140, 75);
      // Both fingers land at once: the brush stroke the first one began is dropped. They
      // spread to twice their distance.
      const spread = (x1 - x0) / 2;
      await touch('touchStart', [[x0, y0], [x1, y0]]);
      await touch('touchMove', [[x0 - spread, y0], [x1 + spread, y0]]);
      await touch('touchEnd', []);
      await expect.poll(async () => Number(await canvas.getAttribute('data-zoom'))).toBeCloseTo(2, 5);
      expect(await pixels(p, [[60, 75], [100, 75], [140, 75]])).toEqual([WHITE, WHITE, WHITE]);
      // The picture point that was between the fingers is still between them.
      const shown = (await canvas.boundingBox())!;
      expect(((x0 + x1) / 2 - shown.x) / (shown.width / 200)).toBeCloseTo(100, 1);

      const x = Number(await canvas.getAttribute('data-x'));
      const y = Number(await canvas.getAttribute('data-y'));
      await touch('touchStart', [[x0, y0], [x1, y0]]);
      await touch('touchMove', [[x0 + 30, y0 - 20], [x1 + 30, y0 - 20]]);
      await touch('touchEnd', []);
      await expect.poll(async () => [Number(await canvas.getAttribute('data-x')), Number(await canvas.getAttribute('data-y'))]).toEqual([x + 30, y - 20]);
      expect(await canvas.getAttribute('data-zoom')).toBe('2');

      // One finger alone still draws.
      const [bx, by] = await screenOf(p, 200).then((s) => s(100, 40));
      await touch('touchStart', [[bx, by]]);
      await touch('touchMove', [[bx + 20, by]]);
      await touch('touchEnd', []);
      await expect.poll(() => pixelAt(p, 102, 40)).not.toEqual(WHITE);
    } finally {
      await context.close();
    }
  });
});
