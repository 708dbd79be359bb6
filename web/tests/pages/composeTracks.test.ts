// Screen and camera composed into one live picture in Chromium, in the worker and on the page's
// canvas: the camera's pixels land in the camera box and the screen's in the screen box.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { baseUrl, useBrowser, withServices } from './support';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  context = await browser().newContext();
  page = await context.newPage();
  await page.goto(baseUrl() + '/');
  await page.waitForSelector('#app > *', { timeout: 30_000 });
});
afterAll(async () => {
  await context.close();
});

interface Seen {
  inWorker: boolean;
  width: number;
  height: number;
  screen: number[];
  camera: number[];
  ended: string;
}

/** Composes a red 1280×720 "screen" with a blue 640×480 "camera" beside it, and reads the result back. */
function compose(onPage: boolean): Promise<Seen> {
  return withServices(
    page,
    async (s, onPageArg: boolean) => {
      const timers: number[] = [];
      const source = (w: number, h: number, color: string) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const x = c.getContext('2d')!;
        // A canvas stream gives frames only when it is drawn on.
        const paint = () => {
          x.fillStyle = color;
          x.fillRect(0, 0, w, h);
        };
        paint();
        timers.push(window.setInterval(paint, 30));
        return c.captureStream(30).getVideoTracks()[0];
      };
      const screen = source(1280, 720, '#ff0000');
      const camera = source(640, 480, '#0000ff');
      const composed = s.composeTracks({ screen, camera, layout: 'side-right', cameraSize: 'large', box: { width: 1280, height: 720 }, fps: 30, onPage: onPageArg });
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = new MediaStream([composed.track]);
      await video.play();
      const read = document.createElement('canvas');
      const ctx = read.getContext('2d', { willReadFrequently: true })!;
      const pixel = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
      const blue = (p: number[]) => p[2] > 200 && p[0] < 60;
      let seen = { screen: [0, 0, 0], camera: [0, 0, 0] };
      // Frames until the camera's first one has been drawn (until then its box is black).
      for (let i = 0; i < 300 && !blue(seen.camera); i++) {
        await new Promise((r) => video.requestVideoFrameCallback(() => r(null)));
        read.width = video.videoWidth;
        read.height = video.videoHeight;
        ctx.drawImage(video, 0, 0);
        seen = { screen: pixel(384, 360), camera: pixel(1100, 360) };
      }
      const result = { inWorker: composed.inWorker, width: video.videoWidth, height: video.videoHeight, ...seen, ended: '' };
      composed.stop();
      result.ended = composed.track.readyState;
      for (const t of timers) clearInterval(t);
      screen.stop();
      camera.stop();
      video.srcObject = null;
      return result;
    },
    onPage,
  );
}

describe('composeTracks', () => {
  it.each([
    ['in the worker', false, true],
    ['on the page', true, false],
  ])('draws the camera beside the screen %s', async (_, onPage, inWorker) => {
    const seen = await compose(onPage);
    expect(seen.inWorker).toBe(inWorker);
    expect([seen.width, seen.height]).toEqual([1280, 720]);
    const near = (p: number[], want: number[]) => p.every((v, i) => Math.abs(v - want[i]) < 40);
    expect(near(seen.camera, [0, 0, 255]), `camera box ${seen.camera}`).toBe(true);
    expect(near(seen.screen, [255, 0, 0]), `screen box ${seen.screen}`).toBe(true);
    expect(seen.ended).toBe('ended');
  });
});
