// The media page in Chromium: a generated clip picked in the library plays with its facts, and a
// file the player can't read says so while the page stays usable.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { fillLibrary, openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-mediapage-'));
  const clip = join(dir, 'clip.webm');
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=sample_rate=48000:duration=6',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '500k', '-c:a', 'libopus', '-shortest', clip]);
  context = await browser().newContext({ viewport: { width: 1200, height: 900 } });
  await context.route('**/__fixture/clip.webm', (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(clip) }));
  page = await openApp(context, '/');
  await page.waitForSelector('nav[aria-label="Library"]');
  await fillLibrary(page, ['Recordings/Video/broken.mp4']);
  await withServices(page, async (s) => {
    const lib = s.library();
    await lib.writeBlob('Recordings/Video/clip.webm', await (await fetch('/__fixture/clip.webm')).blob());
    await lib.writeText('Recordings/Video/clip.webm.captions.vtt', 'WEBVTT\n\n00:00.000 --> 00:05.000\nHello there\n');
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('the media page', () => {
  it('plays a picked video with its facts and its captions track', async () => {
    await page.click('[data-item="Recordings/Video/clip.webm"]');
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/clip.webm"]');
    expect(await page.locator('[data-testid="picked"]').textContent()).toBe('clip.webm');
    await expect.poll(() => page.locator('[data-testid="media-facts"]').textContent()).toMatch(/^WEBM video · \d+ KB · /);
    await page.waitForFunction(() => (document.querySelector('[data-testid="media-player"]') as HTMLVideoElement | null)?.videoWidth === 320);
    const shown = await page.evaluate(async () => {
      const v = document.querySelector('[data-testid="media-player"]') as HTMLVideoElement;
      v.muted = true;
      await v.play();
      await new Promise<void>((done) => {
        const check = () => (v.currentTime > 0.5 ? done() : requestAnimationFrame(check));
        check();
      });
      v.pause();
      return { duration: v.duration, tracks: [...v.textTracks].map((t) => `${t.kind}:${t.label}:${t.mode}`) };
    });
    expect(shown.duration).toBeCloseTo(6, 0);
    expect(shown.tracks).toEqual(['captions:Captions:showing']);
    expect(await page.locator('[data-testid="media-error"]').count()).toBe(0);
  });

  it('says when a file can\'t be played and keeps the page working', async () => {
    await page.click('[data-item="Recordings/Video/broken.mp4"]');
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/broken.mp4"] [data-testid="media-error"]');
    expect(await page.locator('[data-testid="media-error"]').textContent()).toContain("This file can't be played.");
    expect(await page.locator('[data-testid="media-facts"]').textContent()).toBe('MP4 video · 1 KB · ' + (await page.locator('[data-testid="media-facts"]').textContent())!.split(' · ')[2]);
    await page.click('[data-item="Recordings/Video/clip.webm"]');
    await page.waitForFunction(() => (document.querySelector('[data-testid="media-player"]') as HTMLVideoElement | null)?.videoWidth === 320);
    expect(await page.locator('[data-testid="media-error"]').count()).toBe(0);
  });
});
