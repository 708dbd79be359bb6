// The Quality tool with the real FFmpeg: a smaller MP4 beside the source, an "(original)" copy
// before saving over, and what saving over leaves (no share link, projects told).
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { keepOriginal, saveQualityAs, saveQualityOver } from '../../../../src/media/page/quality';
import { cutHooks } from '../../../../src/media/cutting/cut';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let fixtures: string;
let clip = '';
beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-quality-'));
  clip = join(fixtures, 'talk.mp4');
  execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=1', '-f', 'lavfi', '-i', 'sine=duration=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const media = useFfmpegLibrary();
const size = (path: string) =>
  execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', path]).toString().trim();
const source = { width: 1280, height: 720, fps: 30 };
const V = 'Recordings/Video';

describe('the quality tool', () => {
  it('saves a smaller MP4 beside the source with its sidecars but the share link', async () => {
    media.put(`${V}/talk.mp4`, clip);
    writeFileSync(media.disk(`${V}/talk.mp4.captions.vtt`), 'WEBVTT\n');
    writeFileSync(media.disk(`${V}/talk.mp4.link.json`), '{}');
    const to = await saveQualityAs(`${V}/talk.mp4`, source, { height: 360, fps: 30, quality: 'draft' }, { durationSecs: 1 });
    expect(to).toBe(`${V}/talk (360p).mp4`);
    expect(size(media.disk(to))).toBe('640,360');
    expect(existsSync(media.disk(`${to}.captions.vtt`))).toBe(true);
    expect(existsSync(media.disk(`${to}.link.json`))).toBe(false);
    expect(size(media.disk(`${V}/talk.mp4`))).toBe('1280,720');
  });

  it('keeps an "(original)" copy, then saves over: the link goes and projects hear of the new size', async () => {
    media.put(`${V}/talk.mp4`, clip);
    writeFileSync(media.disk(`${V}/talk.mp4.link.json`), '{}');
    writeFileSync(media.disk(`${V}/talk.mp4.chapters.json`), '{"chapters":[]}');
    const told = vi.spyOn(cutHooks, 'mediaChanged').mockResolvedValue();
    const before = readFileSync(media.disk(`${V}/talk.mp4`));
    const copy = await keepOriginal(`${V}/talk.mp4`);
    expect(copy).toBe(`${V}/talk (original).mp4`);
    expect(readFileSync(media.disk(copy)).equals(before)).toBe(true);
    expect(existsSync(media.disk(`${copy}.chapters.json`))).toBe(true);
    expect(existsSync(media.disk(`${copy}.link.json`))).toBe(false);
    await saveQualityOver(`${V}/talk.mp4`, source, { height: 480, fps: 30, quality: 'standard' }, { durationSecs: 1 });
    expect(size(media.disk(`${V}/talk.mp4`))).toBe('854,480');
    expect(existsSync(media.disk(`${V}/talk.mp4.link.json`))).toBe(false);
    expect(told).toHaveBeenCalledWith(`${V}/talk.mp4`, { duration: 1, width: 854, height: 480 });
  });

  it('leaves the file as it was when the conversion fails', async () => {
    media.put(`${V}/talk.mp4`, clip);
    const before = readFileSync(media.disk(`${V}/talk.mp4`));
    const failed = await saveQualityOver(`${V}/talk.mp4`, source, { height: 480, fps: 30, quality: 'standard' }, { durationSecs: 1, signal: AbortSignal.abort() }).then(() => null, (e: Error) => e);
    expect(failed).not.toBeNull();
    expect(readFileSync(media.disk(`${V}/talk.mp4`)).equals(before)).toBe(true);
  });
});
