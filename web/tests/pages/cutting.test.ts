// Cutting in the browser: a generated clip cut with the page's WebCodecs reads back with the
// kept length, in the page and in FFmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-webcut-'));
  const clip = join(dir, 'clip.webm');
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=10', '-f', 'lavfi', '-i', 'sine=sample_rate=48000:duration=10',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '1M', '-c:a', 'libopus', '-shortest', clip]);
  context = await browser().newContext();
  await context.route('**/__fixture/clip.webm', (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(clip) }));
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('cutting with WebCodecs', () => {
  it('keeps [0, 2] and [5, 8] of a 10 s clip: 5 s that FFmpeg decodes cleanly', async () => {
    const result = await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<Record<string, any>> }).quorvelServices();
      const clip = await (await fetch('/__fixture/clip.webm')).blob();
      const steps: number[] = [];
      const bytes: Uint8Array = await s.cutWithWebCodecs(clip, 'webm', [{ start: 0, end: 2 }, { start: 5, end: 8 }], {
        mutes: [{ start: 1, end: 1.5 }],
        onProgress: (f: number) => steps.push(f),
      });
      const duration: number = await s.probeDuration(new Blob([bytes as unknown as BlobPart]));
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { duration, base64: btoa(text), last: steps.at(-1) ?? 0 };
    });
    expect(Math.abs(result.duration - 5)).toBeLessThanOrEqual(0.1);
    expect(result.last).toBeGreaterThan(0.9);
    const out = join(dir, 'cut.webm');
    writeFileSync(out, Buffer.from(result.base64, 'base64'));
    const probed = Number(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', out]).toString());
    expect(Math.abs(probed - 5)).toBeLessThanOrEqual(0.1);
    const errors = execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', '-i', out, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    expect(errors.trim()).toBe('');
  });

  it('refuses what it can\'t write and what would leave nothing', async () => {
    const messages = await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<Record<string, any>> }).quorvelServices();
      const clip = await (await fetch('/__fixture/clip.webm')).blob();
      const fail = (p: Promise<unknown>) => p.then(() => 'ok', (e: Error) => e.message);
      return [await fail(s.cutWithWebCodecs(clip, 'avi', [{ start: 0, end: 1 }])), await fail(s.cutWithWebCodecs(clip, 'webm', []))];
    });
    expect(messages).toEqual([".avi files can't be cut here.", 'Nothing would be left.']);
  });
});
