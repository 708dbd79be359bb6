// The video's crop box in Chromium: the Picture tool over a playing generated clip, its box
// dragged by a handle and by its middle, moved and resized with the keys, refitted to a shape,
// carried round by a turn, and removed; every change reaches the settings the save uses.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-videocrop-'));
  const clip = join(dir, 'clip.webm');
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=400x300:rate=25:duration=2',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '300k', clip]);
  context = await browser().newContext({ viewport: { width: 1000, height: 900 } });
  await context.route('**/__fixture/clip.webm', (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(clip) }));
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  // The tool over a stage like the media page's: the video at its own size.
  await withServices(page, async (s) => {
    const stage = document.createElement('div');
    stage.style.cssText = 'position:fixed;left:100px;top:50px;z-index:1000;display:flex;background:#000';
    const video = document.createElement('video');
    video.dataset.testid = 'crop-video';
    video.muted = true;
    video.src = '/__fixture/clip.webm';
    stage.append(video);
    const holder = document.createElement('div');
    holder.style.cssText = 'position:fixed;left:100px;top:420px;z-index:1000;background:#fff;width:800px';
    document.body.append(stage, holder);
    await new Promise((done) => video.addEventListener('loadedmetadata', done, { once: true }));
    (window as any).__changes = [];
    (window as any).__keysSeen = 0;
    window.addEventListener('keydown', (e) => e.key.startsWith('Arrow') && (window as any).__keysSeen++);
    (window as any).__tool = s.mountPictureTool(holder, video, (next: unknown) => (window as any).__changes.push(next));
  });
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

const box = '[data-testid="video-crop-box"]';
const crop = () => page.evaluate(() => (window as any).__tool.picture().crop ?? null);
const changes = () => page.evaluate(() => (window as any).__changes.length as number);
const rectOf = (selector: string) => page.locator(selector).boundingBox().then((r) => r!);
/** The box's place in fractions of the shown picture, to 3 decimals. */
async function boxInPicture(): Promise<number[]> {
  const [v, b] = await Promise.all([rectOf('[data-testid="crop-video"]'), rectOf(box)]);
  return [(b.x - v.x) / v.width, (b.y - v.y) / v.height, b.width / v.width, b.height / v.height].map((n) => Math.round(n * 1000) / 1000);
}
/** Drags from the middle of an element (a little inward for a handle on the picture's corner). */
async function drag(selector: string, dx: number, dy: number, inward = 0): Promise<void> {
  const r = await rectOf(selector);
  const x = r.x + r.width / 2 + inward;
  const y = r.y + r.height / 2 + inward;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

describe('the video crop box', () => {
  it('lies over the whole picture with the tip, the shapes and nothing to remove yet', async () => {
    await page.waitForSelector(box);
    await expect.poll(boxInPicture).toEqual([0, 0, 1, 1]);
    expect(await page.getByText('Drag the box or its handles to crop. The crop applies to the whole video.').count()).toBe(1);
    const shapes = await page.$$eval('[data-testid="picture-panel"] [data-shape]', (l) => l.map((b) => b.textContent?.trim()));
    expect(shapes).toEqual(['Free', 'Original', 'Square', '16:9', '9:16', '4:3', '3:4']);
    expect(await page.locator('[data-testid="remove-crop"]').isDisabled()).toBe(true);
    expect(await crop()).toBeNull();
  });

  it('crops by dragging a handle, then moves the box by its middle, each drag one change', async () => {
    await drag(`${box} [data-handle="nw"]`, 40, 30, 3);
    expect(await crop()).toEqual({ top: 0.1, right: 0, bottom: 0, left: 0.1 });
    expect(await changes()).toBe(1);
    await expect.poll(boxInPicture).toEqual([0.1, 0.1, 0.9, 0.9]);
    // Moved past the top-left corner: it stops at the picture's edge.
    await drag(box, -200, -200);
    expect(await crop()).toEqual({ top: 0, right: 0.1, bottom: 0.1, left: 0 });
    expect(await changes()).toBe(2);
  });

  it('moves with the arrow keys and resizes with Shift, without the keys reaching the page', async () => {
    await page.focus(box);
    await page.keyboard.press('ArrowRight');
    expect(await crop()).toEqual({ top: 0, right: 0.09, bottom: 0.1, left: 0.01 });
    await page.keyboard.press('Shift+ArrowUp');
    expect(await crop()).toEqual({ top: 0, right: 0.09, bottom: 0.1133, left: 0.01 });
    expect(await page.getAttribute(box, 'aria-label')).toBe(
      'Crop: 90% × 89% of the picture. Use arrow keys to move it, and Shift with arrow keys to resize it.',
    );
    expect(await changes()).toBe(4);
    expect(await page.evaluate(() => (window as any).__keysSeen)).toBe(0);
  });

  it('refits to a chosen shape, frees a square on a turn, and removes the crop', async () => {
    await page.click('[data-shape="1:1"]');
    expect(await page.getAttribute('[data-shape="1:1"]', 'aria-pressed')).toBe('true');
    const square = await crop();
    // 266 px square centred in the 360 × 266 box, in a 400 × 300 picture.
    expect(square).toEqual({ top: 0, right: 0.2075, bottom: 0.1133, left: 0.1275 });
    await page.click('[data-testid="picture-panel"] button:has-text("Turn right")');
    expect(await page.getAttribute('[data-shape="free"]', 'aria-pressed')).toBe('true');
    // What was on the left is now on top.
    expect(await crop()).toEqual({ top: square.left, right: square.top, bottom: square.right, left: square.bottom });
    expect(await page.locator('[data-testid="remove-crop"]').isDisabled()).toBe(false);
    await page.click('[data-testid="remove-crop"]');
    expect(await crop()).toBeNull();
    expect(await page.locator('[data-testid="remove-crop"]').isDisabled()).toBe(true);
  });
});
