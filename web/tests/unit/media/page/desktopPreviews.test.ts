// Previews made by the real FFmpeg into the cache folder: peaks from the raw sound, the sheet
// with its record, and what is found again instead of running FFmpeg a second time.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { desktopPeaks, desktopPreviewHooks, desktopThumbs, PCM_BLOCK } from '../../../../src/media/previews/desktop';
import { previewKey } from '../../../../src/media/previews/layout';
import type { MediaItem } from '../../../../src/media/page/facts';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const clip = { ten: '', silent: '', sound: '', broken: '' };
const ff = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-previews-'));
  const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
  clip.ten = join(fixtures, 'ten.mp4');
  // Sound for the first half only, loud enough to read near the top of the scale.
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=10', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=5', '-af', 'apad', ...x264, '-c:a', 'aac', '-t', '10', clip.ten);
  clip.silent = join(fixtures, 'silent.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=3', ...x264, clip.silent);
  // Long enough that the raw sound (8 kHz, 16 bits) spans more than one read block.
  clip.sound = join(fixtures, 'long.m4a');
  ff('-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=8000:duration=300', '-c:a', 'aac', clip.sound);
  clip.broken = join(fixtures, 'broken.mp4');
  writeFileSync(clip.broken, 'not a video at all');
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const media = useFfmpegLibrary();

function item(path: string, from: string, durationSecs?: number): MediaItem {
  media.put(path, from);
  const st = statSync(media.disk(path));
  return { path, name: path.split('/').pop()!, kind: 'video', sizeBytes: st.size, modifiedMs: Math.round(st.mtimeMs), durationSecs };
}
const cacheFiles = async () => readdirSync(await desktopPreviewHooks.cacheFolder()).sort();

describe('desktop peaks', () => {
  it('are one byte per 10 ms, loud where there is sound and silent after, and are found again without FFmpeg', async () => {
    const it = item('Recordings/Video/ten.mp4', clip.ten);
    const peaks = await desktopPeaks(it);
    expect(peaks).not.toBeNull();
    expect(Math.abs(peaks!.length - 1000)).toBeLessThanOrEqual(3);
    expect(Math.min(...peaks!.subarray(20, 480))).toBeGreaterThan(150);
    expect(Math.max(...peaks!.subarray(520, 990))).toBe(0);
    const key = previewKey(it.path, it.sizeBytes!, it.modifiedMs);
    expect(await cacheFiles()).toEqual([`${key}.peaks`]);
    const runs = media.shell.spawned.length;
    expect(await desktopPeaks(it)).toEqual(peaks);
    expect(media.shell.spawned.length).toBe(runs);
  });

  it('of a file without sound are an empty cached file, and FFmpeg is not run for it again', async () => {
    const it = item('Recordings/Video/silent.mp4', clip.silent);
    expect(await desktopPeaks(it)).toBeNull();
    const key = previewKey(it.path, it.sizeBytes!, it.modifiedMs);
    const folder = await desktopPreviewHooks.cacheFolder();
    expect(statSync(join(folder, `${key}.peaks`)).size).toBe(0);
    expect(media.shell.spawned).toHaveLength(1);
    expect(await desktopPeaks(it)).toBeNull();
    expect(media.shell.spawned).toHaveLength(1);
  });

  it('are read from raw sound larger than one block', async () => {
    const it = { ...item('Recordings/Audio/long.m4a', clip.sound), kind: 'audio' as const };
    const peaks = await desktopPeaks(it);
    expect(300 * 8000 * 2).toBeGreaterThan(PCM_BLOCK);
    expect(Math.abs(peaks!.length - 30_000)).toBeLessThanOrEqual(5);
    expect(peaks!.subarray(100, 29_900).every((p) => p > 150)).toBe(true);
  });

  it('of a file FFmpeg cannot read fail with its last lines and leave nothing in the cache', async () => {
    const it = item('Recordings/Video/broken.mp4', clip.broken);
    const failed = await desktopPeaks(it).then(() => null, (e: Error) => e);
    expect(failed?.message).toMatch(/Invalid data|moov atom not found/);
    expect(failed!.message.split('\n').length).toBeLessThanOrEqual(4);
    expect(await cacheFiles()).toEqual([]);
  });

  it('follow a change of the file: a new size or time is a new key', async () => {
    const it = item('Recordings/Video/ten.mp4', clip.ten);
    await desktopPeaks(it);
    await desktopPeaks({ ...it, modifiedMs: (it.modifiedMs ?? 0) + 1000 });
    expect(media.shell.spawned).toHaveLength(2);
    expect((await cacheFiles()).filter((f) => f.endsWith('.peaks'))).toHaveLength(2);
  });
});

describe('desktop thumbnails', () => {
  it('make a sheet of 16 columns with its record, and reuse both', async () => {
    const it = item('Recordings/Video/ten.mp4', clip.ten, 10);
    const sheet = await desktopThumbs(it);
    expect(sheet?.thumbs).toMatchObject({ interval: 250_000, columns: 16, rows: 3 });
    expect(sheet!.thumbs.count).toBeGreaterThanOrEqual(38);
    expect(sheet!.thumbs.count).toBeLessThanOrEqual(41);
    const jpeg = new Uint8Array(await sheet!.image!.arrayBuffer());
    expect([jpeg[0], jpeg[1]]).toEqual([0xff, 0xd8]);
    const key = previewKey(it.path, it.sizeBytes!, it.modifiedMs);
    expect(await cacheFiles()).toEqual([`${key}.jpg`, `${key}.thumbs.json`]);
    const runs = media.shell.spawned.length;
    expect((await desktopThumbs(it))?.thumbs).toEqual(sheet!.thumbs);
    expect(media.shell.spawned.length).toBe(runs);
  });

  it('ask FFmpeg for the length when the caller does not know it', async () => {
    const it = item('Recordings/Video/ten.mp4', clip.ten);
    expect((await desktopThumbs(it))?.thumbs.interval).toBe(250_000);
    expect(media.shell.spawned).toHaveLength(2);
  });

  it('of a sound file are none, remembered as a record of 0 tiles', async () => {
    const it = item('Recordings/Audio/long.m4a', clip.sound, 300);
    expect(await desktopThumbs(it)).toBeNull();
    const folder = await desktopPreviewHooks.cacheFolder();
    const key = previewKey(it.path, it.sizeBytes!, it.modifiedMs);
    expect(existsSync(join(folder, `${key}.jpg.part`))).toBe(false);
    expect(await desktopThumbs(it)).toBeNull();
    expect(media.shell.spawned).toHaveLength(1);
  });
});
