// Web copies for posting: generated clips copied to MP4 with the page's WebCodecs, then read
// back by FFmpeg.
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

const ffmpeg = (...args: string[]) => execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-webcopy-'));
  // VP9 at its fastest: Debian's VP8 encoder is slow on a picture this size.
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=1281x721:rate=25:duration=4', '-f', 'lavfi', '-i', 'sine=sample_rate=44100:duration=4', '-pix_fmt', 'yuv420p',
    '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '1M', '-c:a', 'libopus', '-shortest', join(dir, 'odd.webm'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=sample_rate=48000:duration=2', '-c:a', 'libopus', join(dir, 'sound.webm'));
  context = await browser().newContext();
  for (const name of ['odd.webm', 'sound.webm']) {
    await context.route(`**/__fixture/${name}`, (route) => route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(join(dir, name)) }));
  }
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

/** The top-level boxes of an MP4 file, in order. */
function topBoxes(bytes: Buffer): string[] {
  const names: string[] = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    names.push(bytes.toString('latin1', at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return names;
}

describe('web copies', () => {
  it('copies a 1281×721 WebM to an H.264 MP4 of 1282×722 in fragments that FFmpeg decodes cleanly', async () => {
    const result = await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<Record<string, any>> }).quorvelServices();
      const w = s.webCopies;
      const clip = await (await fetch('/__fixture/odd.webm')).blob();
      const probe = await w.probeWebVideo(clip);
      const settings = w.webCopySettings(probe);
      const sink = w.memoryWriter();
      const steps: number[] = [];
      await w.makePostingCopy(clip, sink.writer, { onProgress: (f: number) => steps.push(f) });
      const bytes: Uint8Array = sink.bytes();
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { probe, settings, base64: btoa(text), steps };
    });
    expect(result.probe.width).toBe(1281);
    expect(result.probe.height).toBe(721);
    expect(result.probe.fps).toBeCloseTo(25, 0);
    expect(result.settings).toMatchObject({ width: 1282, height: 722, fps: 25, audioKbps: 192 });
    expect(result.steps.every((f: number) => f >= 0 && f <= 1)).toBe(true);
    expect(result.steps.at(-1)).toBeGreaterThan(0.9);

    const out = join(dir, 'copy.mp4');
    const bytes = Buffer.from(result.base64, 'base64');
    writeFileSync(out, bytes);
    const boxes = topBoxes(bytes);
    expect(boxes.slice(0, 2)).toEqual(['ftyp', 'moov']);
    // Fragments of at least two seconds: a 4 s clip has two, and perhaps a short last one.
    const fragments = boxes.filter((b) => b === 'moof').length;
    expect(fragments).toBeGreaterThanOrEqual(1);
    expect(fragments).toBeLessThanOrEqual(3);

    const streams = JSON.parse(
      execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height,channels:stream_side_data=rotation', '-of', 'json', out]).toString(),
    ).streams as { codec_type: string; codec_name: string; width?: number; height?: number }[];
    const video = streams.find((st) => st.codec_type === 'video')!;
    expect(video).toMatchObject({ codec_name: 'h264', width: 1282, height: 722 });
    expect(['aac', 'opus']).toContain(streams.find((st) => st.codec_type === 'audio')?.codec_name);
    const errors = execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', '-i', out, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    expect(errors.trim()).toBe('');
    const duration = Number(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', out]).toString());
    expect(Math.abs(duration - 4)).toBeLessThanOrEqual(0.2);
  });

  it('refuses bad settings, a file without video and a stopped copy, and aborts the writer each time', async () => {
    const outcomes = await page.evaluate(async () => {
      const s = await (window as unknown as { quorvelServices: () => Promise<Record<string, any>> }).quorvelServices();
      const w = s.webCopies;
      const clip = await (await fetch('/__fixture/odd.webm')).blob();
      const sound = await (await fetch('/__fixture/sound.webm')).blob();
      const good = { width: 320, height: 180, fps: 25, videoKbps: 500, audioKbps: 128 };
      const attempt = async (reader: Blob, settings: Record<string, unknown>, stop?: 'before' | 'during') => {
        let aborted = false;
        const writer = new WritableStream<Uint8Array>({ abort: () => void (aborted = true) });
        const controller = new AbortController();
        if (stop === 'before') controller.abort();
        const onProgress = stop === 'during' ? (f: number) => f > 0 && controller.abort() : undefined;
        const message = await w.makeWebCopy(reader, writer, { ...good, ...settings, signal: controller.signal, onProgress }).then(
          () => 'ok',
          (e: Error) => e.message,
        );
        return { message, aborted };
      };
      return {
        odd: await attempt(clip, { width: 321 }),
        tiny: await attempt(clip, { height: 0 }),
        rate: await attempt(clip, { fps: 0 }),
        bitrate: await attempt(clip, { audioKbps: 0 }),
        noVideo: await attempt(sound, {}),
        before: await attempt(clip, {}, 'before'),
        during: await attempt(clip, {}, 'during'),
        unreadable: await w.probeWebVideo(new Blob([new Uint8Array(64)])),
      };
    });
    expect(outcomes).toEqual({
      odd: { message: "A copy's width and height must be even numbers.", aborted: true },
      tiny: { message: "A copy's width and height must be even numbers.", aborted: true },
      rate: { message: "A copy's frame rate must be above zero.", aborted: true },
      bitrate: { message: "A copy's bitrates must be above zero.", aborted: true },
      noVideo: { message: 'This file has no video to copy.', aborted: true },
      before: { message: 'Stopped', aborted: true },
      during: { message: 'Stopped', aborted: true },
      unreadable: null,
    });
  });
});
