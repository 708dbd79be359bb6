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
    const words = [[0.5, 1, 'One'], [1.2, 1.6, 'two'], [2, 2.4, 'three'], [3, 3.5, 'four'], [4, 4.5, 'five']].map(([start, end, text]) => ({ start, end, text }));
    await lib.writeText('Recordings/Video/clip.webm.transcript.json', JSON.stringify({ language: 'en', duration: 6, segments: [{ start: 0, end: 6, text: '', words }] }));
    await s.libraryStore.changed();
    await s.libraryIndex.refresh();
  });
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

const cuts = () => page.$$eval('[data-testid="cut-range"]', (l) => l.map((e) => [Number(e.getAttribute('data-start')), Number(e.getAttribute('data-end'))]));
const playerTime = () => page.evaluate(() => (document.querySelector('[data-testid="media-player"]') as HTMLMediaElement).currentTime);
const seek = (t: number) =>
  page.evaluate(async (to) => {
    const v = document.querySelector('[data-testid="media-player"]') as HTMLMediaElement;
    const seeked = new Promise((done) => v.addEventListener('seeked', done, { once: true }));
    v.currentTime = to;
    await seeked;
  }, t);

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
    // The sine's waveform is drawn across the strip.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="waveform"]') as HTMLCanvasElement | null;
      if (!c || c.width === 0) return false;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let inked = 0;
      for (let x = 0; x < c.width; x++) if (d[(Math.floor(c.height / 2) * c.width + x) * 4 + 3] > 0) inked++;
      return inked > c.width * 0.9;
    }, null, { timeout: 20_000 });
    // The thumbnail sheet from the worker fills the strip with picture, not black.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="thumbnails"]') as HTMLCanvasElement | null;
      if (!c || c.width === 0 || Number(c.dataset.tiles) < 20) return false;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
      return lit > (d.length / 4) * 0.5;
    }, null, { timeout: 30_000 });
    // Both are kept in the page's storage under the file's key.
    const kept = await page.evaluate(async () => {
      const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('previews');
      const names: string[] = [];
      for await (const name of (dir as unknown as { keys(): AsyncIterable<string> }).keys()) names.push(name);
      return names.map((n) => n.replace(/^v1-[0-9a-f]+/, 'KEY')).sort();
    });
    expect(kept).toEqual(['KEY.jpg', 'KEY.peaks', 'KEY.thumbs.json']);
    expect(await page.locator('[data-testid="media-error"]').count()).toBe(0);
  });

  it('locks the tool tabs while chapters are edited, and saves the chapters beside the video', async () => {
    const tabs = await page.$$eval('[data-testid="media-page"] [role="tab"]', (l) => l.map((e) => e.textContent?.trim()));
    expect(tabs).toEqual(['Cut', 'Speed', 'Sound', 'Picture', 'Captions', 'Chapters']);
    await page.click('[data-testid="tab-chapters"]');
    await page.click('[data-testid="chapters-panel"] button:has-text("Add chapters")');
    expect(await page.locator('[data-testid="tab-cut"]').isDisabled()).toBe(true);
    expect(await page.getAttribute('[data-testid="tab-cut"]', 'title')).toBe("Save or cancel what's open first");
    await seek(2);
    await page.click('[data-testid="chapters-panel"] button:has-text("Add at playhead")');
    await page.fill('[data-testid="chapters-panel"] input', 'Middle <b>part</b>');
    await page.click('[data-testid="chapters-panel"] button:has-text("Save chapters")');
    await page.waitForSelector('[data-testid="chapters-panel"] button:has-text("Edit chapters")');
    expect(await page.locator('[data-testid="tab-cut"]').isDisabled()).toBe(false);
    const file = await withServices(page, async (s) => JSON.parse(await s.library().readText('Recordings/Video/clip.webm.chapters.json')));
    expect(file.chapters).toEqual([{ at: 2_000_000, title: 'Middle <b>part</b>' }]);
    await page.click('[data-testid="tab-cut"]');
  });

  it('edits captions beside the player, showing cue text as text, and saves them', async () => {
    await withServices(page, async (s) => {
      await s.library().writeText('Recordings/Video/clip.webm.captions.vtt', 'WEBVTT\n\n00:00.000 --> 00:02.000\n<img src=x onerror="window.__hit=1">Hello\n\n00:03.000 --> 00:05.000\nthere\n');
    });
    await page.click('[data-testid="tab-captions"]');
    await page.click('[data-testid="captions-edit"]');
    await page.waitForSelector('[data-testid="caption-editor"] [data-testid="caption-cue"]');
    expect(await page.locator('[data-testid="tab-cut"]').isDisabled()).toBe(true);
    const texts = await page.$$eval('[data-testid="caption-cue"] textarea', (l) => l.map((e) => (e as HTMLTextAreaElement).value));
    expect(texts[1]).toBe('there');
    expect(await page.locator('[data-testid="caption-editor"] img').count()).toBe(0);
    const second = page.locator('[data-testid="caption-cue"] textarea').nth(1);
    await second.fill('over there');
    await second.press('Enter');
    await page.click('[data-testid="captions-save"]');
    await page.waitForSelector('[data-testid="caption-editor"]', { state: 'detached' });
    const vtt = await withServices(page, async (s) => s.library().readText('Recordings/Video/clip.webm.captions.vtt'));
    expect(vtt).toContain('00:00:03.000 --> 00:00:05.000\nover there');
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect(await page.locator('[data-testid="tab-cut"]').isDisabled()).toBe(false);
    await page.click('[data-testid="tab-cut"]');
  });

  it('makes captions "From a script" with the script\'s words at the heard times', async () => {
    await withServices(page, async (s) => {
      await s.library().writeText('Scripts/Count.md', 'One, two, three. Four five!\n');
      await s.libraryStore.changed();
      await s.libraryIndex.refresh();
    });
    await page.click('[data-testid="tab-captions"]');
    await page.click('[data-testid="captions-from-script"]');
    const picker = page.locator('[data-testid="item-picker"][open]');
    expect(await picker.getAttribute('aria-label')).toBe('Choose the script for this recording');
    await picker.locator('[data-pick-row][data-path="Scripts/Count.md"]').dblclick();
    await page.locator('.sl-toast-stack sl-alert', { hasText: 'Saved 1 caption with the video.' }).waitFor({ timeout: 30_000 });
    const vtt = await withServices(page, async (s) => s.library().readText('Recordings/Video/clip.webm.captions.vtt'));
    // The transcript heard "four five" from 3 s to 4.5 s; the script's words and marks are shown.
    expect(vtt.trim().split('\n').slice(-2)).toEqual(['00:00:00.500 --> 00:00:04.500', 'One, two, three. Four five!']);
    await page.click('[data-testid="tab-cut"]');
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

  it('cuts by words and at the playhead, undoes, and plays over the cut', async () => {
    await page.waitForSelector('[data-testid="cut-view"] [data-word="4"]');
    // Two words selected with a click and a shift-click go with Delete.
    await page.click('[data-word="1"]');
    await page.click('[data-word="2"]', { modifiers: ['Shift'] });
    expect(await page.locator('[data-testid="word-selection-text"]').textContent()).toBe('2 words · 0:01');
    await page.keyboard.press('Delete');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    expect(await page.locator('.word.cut').count()).toBe(2);
    // The Cut button does the same for the first word, which is cut from 0.
    await page.click('[data-word="0"]');
    await page.click('[data-testid="word-selection"] button:has-text("Cut")');
    await expect.poll(cuts).toEqual([[0, 2.85]]);
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    // X starts and ends a cut at the playhead.
    await seek(4);
    await page.keyboard.press('x');
    await seek(4.8);
    await page.keyboard.press('x');
    await expect.poll(cuts).toEqual([[1.1, 2.85], [4, 4.8]]);
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    // Space plays from before the cut; the player's time jumps over it.
    await seek(0.6);
    await page.evaluate(() => {
      const v = document.querySelector('[data-testid="media-player"]') as HTMLMediaElement;
      v.muted = true;
      (window as unknown as { seen: number[] }).seen = [];
      const watch = () => {
        (window as unknown as { seen: number[] }).seen.push(v.currentTime);
        if (!v.paused || v.currentTime < 0.7) requestAnimationFrame(watch);
      };
      watch();
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => (document.querySelector('[data-testid="media-player"]') as HTMLMediaElement).currentTime > 3.2, null, { timeout: 20_000 });
    await page.keyboard.press('Space');
    const seen: number[] = await page.evaluate(() => (window as unknown as { seen: number[] }).seen);
    expect(seen.some((t) => t > 1.2 && t < 2.75)).toBe(false);
    expect(seen.some((t) => t >= 2.85 && t < 3.2)).toBe(true);
    expect(await playerTime()).toBeGreaterThan(3.2);
  });

  it('moves the playhead with Left/Right (Shift five seconds), Home, End and the frame keys, and the word selection with Left/Right in the transcript', async () => {
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await seek(0.5);
    const steps: [string, number][] = [['Shift+ArrowRight', 5.5], ['ArrowLeft', 4.5], ['ArrowRight', 5.5], ['Shift+ArrowLeft', 0.5], ['Home', 0]];
    for (const [key, at] of steps) {
      await page.keyboard.press(key);
      await expect.poll(playerTime, { message: key }).toBeCloseTo(at, 3);
    }
    await page.keyboard.press('End');
    const duration = await page.evaluate(() => (document.querySelector('[data-testid="media-player"]') as HTMLMediaElement).duration);
    await expect.poll(playerTime).toBeCloseTo(duration, 2);
    // The frame keys step 1/30 s and flash what they did.
    await page.evaluate(() => {
      const seen: string[] = ((window as unknown as { flashes: string[] }).flashes = []);
      new MutationObserver(() => {
        const f = document.querySelector('[data-testid="frame-flash"]');
        if (f && seen.at(-1) !== f.textContent) seen.push(f.textContent ?? '');
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await seek(3);
    await page.keyboard.press('.');
    await expect.poll(playerTime).toBeCloseTo(3 + 1 / 30, 3);
    await page.keyboard.press(',');
    await page.keyboard.press(',');
    await expect.poll(playerTime).toBeCloseTo(3 - 1 / 30, 3);
    await expect.poll(() => page.evaluate(() => (window as unknown as { flashes: string[] }).flashes)).toEqual(['+1 frame', '−1 frame']);

    const selected = () => page.$$eval('.word.selected', (l) => l.map((e) => Number(e.getAttribute('data-word'))));
    const text = () => page.locator('[data-testid="word-selection-text"]').textContent();
    await page.click('[data-word="3"]');
    const moves: [string, number[], string, number][] = [
      ['ArrowRight', [4], '1 word · 0:04', 4],
      ['Shift+ArrowLeft', [3, 4], '2 words · 0:03', 3],
      ['Shift+ArrowLeft', [2, 3, 4], '3 words, some cut · 0:02', 2],
      ['ArrowLeft', [1], '1 word, cut · 0:01', 1.2],
    ];
    for (const [key, words, says, at] of moves) {
      await page.keyboard.press(key);
      await expect.poll(selected, { message: key }).toEqual(words);
      expect(await text()).toBe(says);
      expect(await playerTime()).toBeCloseTo(at, 3);
    }
    expect(await page.locator('[data-testid="word-selection"] button', { hasText: 'Put these words back' }).count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(selected).toEqual([]);
    expect(await cuts()).toEqual([[1.1, 2.85]]);
  });

  it('lists what saving over makes permanent before it does it', async () => {
    await page.click('[data-testid="cut-save"] button:has-text("Save over it")');
    const ask = page.locator('[data-testid="cut-save"] [role="dialog"]');
    await ask.waitFor();
    await expect.poll(() => ask.locator('p').allTextContents()).toEqual([
      'The parts you cut are deleted from this file for good, leaving 0:04.',
      'The captions and transcript shift to match, and any in the cut parts are deleted.',
    ]);
    await ask.locator('button', { hasText: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(await cuts()).toEqual([[1.1, 2.85]]);
  });

  it("drags a cut's edge on the timeline, snapping to the playhead, as one undo step, and puts a cut back from its menu", async () => {
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    await seek(3.5);
    const pps = Number(await page.getAttribute('[data-testid="cut-strip"]', 'data-pps'));
    const box = (await page.locator('[data-testid="cut-range"]').boundingBox())!;
    const y = box.y + box.height / 2;
    // Dropped 0.03 s short of the playhead: within 8 px of it, so the end lands on it.
    await page.mouse.move(box.x + box.width - 1, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 1 + (3.47 - 2.85) / 2 * pps, y, { steps: 3 });
    await page.mouse.move(box.x + box.width - 1 + (3.47 - 2.85) * pps, y, { steps: 3 });
    await page.mouse.up();
    await expect.poll(cuts).toEqual([[1.1, 3.5]]);
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    await page.click('[data-testid="cut-range"]');
    await page.click('[data-testid="range-menu"] button:has-text("Put back")');
    await expect.poll(cuts).toEqual([]);
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
  });

  it('proposes the pause after the last word from the transcript and adds it as one edit', async () => {
    await page.click('[data-testid="fillers-open"]');
    await expect.poll(() => page.locator('[data-testid="filler-summary"]').textContent()).toBe('1 pause cut');
    await page.click('[data-testid="filler-dialog"] button:has-text("Apply")');
    await expect.poll(async () => (await cuts()).map(([a, b]) => [a, b > 5.99 ? 6 : b])).toEqual([[1.1, 2.85], [4.65, 6]]);
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
  });

  it('refuses to cut everything, and saves the cut as a new file with its transcript shifted', async () => {
    await page.click('[data-word="0"]');
    await page.click('[data-word="4"]', { modifiers: ['Shift'] });
    await page.keyboard.press('Delete');
    // To the media's own end, a few ms past 6 s.
    await expect.poll(async () => (await cuts()).map(([a, b]) => [a, Math.round(b)])).toEqual([[0, 6]]);
    await page.click('[data-testid="cut-save"] button:has-text("Save as a new file")');
    expect(await page.locator('[data-testid="cut-save-error"]').textContent()).toBe('That would cut everything.');
    await page.keyboard.press('Control+z');
    await expect.poll(cuts).toEqual([[1.1, 2.85]]);
    await page.click('[data-testid="cut-save"] button:has-text("Save as a new file")');
    expect(await page.inputValue('[data-testid="cut-save-name"]')).toBe('clip (edited)');
    await page.click('[data-testid="cut-save"] button[type="submit"]');
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/clip (edited).webm"]', { timeout: 120_000 });
    await page.waitForFunction(() => (document.querySelector('[data-testid="media-player"]') as HTMLVideoElement | null)?.videoWidth === 320);
    const saved = await withServices(page, async (s) => {
      const lib = s.library();
      const words = JSON.parse(await lib.readText('Recordings/Video/clip (edited).webm.transcript.json')).segments.flatMap((x: { words: { text: string; start: number }[] }) => x.words);
      const v = document.querySelector('[data-testid="media-player"]') as HTMLVideoElement;
      return { duration: v.duration, words: words.map((w: { text: string; start: number }) => `${w.text}@${w.start.toFixed(2)}`), original: await lib.exists('Recordings/Video/clip.webm') };
    });
    expect(saved.original).toBe(true);
    expect(Math.abs(saved.duration - (6 - 1.75))).toBeLessThan(0.15);
    expect(saved.words).toEqual(['One@0.50', 'four@1.25', 'five@2.25']);
  });
  it('asks before leaving unsaved cuts: closing the question stays, "Save as a new file" saves and goes, "Don\'t save" drops them', async () => {
    const leaveDialog = page.locator('[data-testid="save-cuts-first-dialog"]');
    const cutOneToTwo = async () => {
      await page.click('[data-item="Recordings/Video/clip.webm"]');
      await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/clip.webm"] [data-testid="cut-view"]');
      await seek(1);
      await page.keyboard.press('x');
      await seek(2);
      await page.keyboard.press('x');
      await expect.poll(cuts).toEqual([[1, 2]]);
    };
    await cutOneToTwo();
    await page.click('[data-item="Recordings/Video/broken.mp4"]');
    await leaveDialog.waitFor();
    expect(await leaveDialog.locator('p').textContent()).toBe(
      "Your cuts to “clip.webm” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.",
    );
    expect(await leaveDialog.locator('sl-button').allTextContents()).toEqual(["Don't save", 'Save over it', 'Save as a new file']);
    // Closed without a choice: the page and its cut stay.
    await leaveDialog.locator('[part~="close-button"]').click();
    await leaveDialog.waitFor({ state: 'detached' });
    expect(await page.getAttribute('[data-testid="media-page"]', 'data-path')).toBe('Recordings/Video/clip.webm');
    expect(await cuts()).toEqual([[1, 2]]);

    await page.click('[data-item="Recordings/Video/broken.mp4"]');
    await leaveDialog.locator('sl-button', { hasText: 'Save as a new file' }).click();
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/broken.mp4"]', { timeout: 120_000 });
    const toast = page.locator('.sl-toast-stack sl-alert', { hasText: 'Saved as “clip (edited)' });
    await toast.waitFor();
    const savedName = /“(.+)”/.exec((await toast.textContent()) ?? '')![1];
    expect(savedName).toMatch(/^clip \(edited\)( \(?2\)?)?\.webm$/);
    expect(await withServices(page, (s, p: string) => s.library().exists(p), `Recordings/Video/${savedName}`)).toBe(true);

    await cutOneToTwo();
    await page.click('[data-item="Recordings/Video/broken.mp4"]');
    await leaveDialog.locator('sl-button', { hasText: "Don't save" }).click();
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/broken.mp4"]');
    // Nothing holds the page any more: going back and away again asks nothing.
    await page.click('[data-item="Recordings/Video/clip.webm"]');
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/clip.webm"] [data-testid="cut-view"]');
    expect(await cuts()).toEqual([]);
    await page.click('[data-item="Recordings/Video/broken.mp4"]');
    await page.waitForSelector('[data-testid="media-page"][data-path="Recordings/Video/broken.mp4"]');
    expect(await leaveDialog.count()).toBe(0);
  });
});
