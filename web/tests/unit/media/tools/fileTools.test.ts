// File tools and the live sound preview with the real FFmpeg: extracted sound, saved frames,
// preview pieces rendered to the cache folder and nothing left behind.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { frameName, saveFrame } from '../../../../src/media/tools/fileTools';
import { extractAttempts, extractAudio, naturalContainer } from '../../../../src/media/audioOut';
import { DriftWatch, fileRangesOf, loudnessFix, measurePreviewLoudness, nextPiece, PreviewLoudness, previewHooks, renderPreviewPiece, sweepPreviewPieces, type PreviewSource } from '../../../../src/media/tools/preview';
import { DEFAULT_SOUND } from '../../../../src/media/tools/sound';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const clips: Record<string, string> = {};
const ff = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
const codecOf = (path: string) =>
  execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=codec_name', '-of', 'default=nw=1:nk=1', path]).toString().trim();

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-tools-'));
  const src = ['-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=5', '-f', 'lavfi', '-i', 'sine=sample_rate=48000:duration=5', '-shortest'];
  clips.mp4 = join(fixtures, 'a.mp4');
  ff(...src, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', clips.mp4);
  clips.webm = join(fixtures, 'a.webm');
  ff(...src, '-c:v', 'libvpx', '-deadline', 'realtime', '-c:a', 'libopus', clips.webm);
  clips.mkv = join(fixtures, 'a.mkv');
  ff(...src, '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'pcm_s24le', clips.mkv);
  // A quiet first 10 s, then twice as loud: the quick measurement differs from the whole one.
  // The level wavers a little so that the first 10 s have a loudness range.
  clips.steps = join(fixtures, 'steps.wav');
  ff('-f', 'lavfi', '-i', "aevalsrc='if(lt(t,10),0.1,0.2)*(1+0.3*sin(2*PI*0.3*t))*sin(2*PI*440*t)':s=48000:d=30", '-c:a', 'pcm_s16le', clips.steps);
  clips.silent = join(fixtures, 's.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', clips.silent);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const media = useFfmpegLibrary();
const { disk, put } = media;
let cache: string;
beforeEach(() => {
  cache = mkdtempSync(join(tmpdir(), 'quorvel-cache-'));
  vi.spyOn(previewHooks, 'cacheFolder').mockResolvedValue(cache);
  vi.spyOn(previewHooks, 'readFile').mockImplementation(async (p) => new Uint8Array(readFileSync(p)));
  vi.spyOn(previewHooks, 'remove').mockImplementation(async (p) => unlinkSync(p));
  vi.spyOn(previewHooks, 'mkdir').mockImplementation(async (p) => void mkdirSync(p, { recursive: true }));
});
afterEach(() => {
  rmSync(cache, { recursive: true, force: true });
});

describe('extracting the sound', () => {
  it.each([
    ['mp4', 'aac', 'Recordings/Audio/Talks/a Audio.m4a'],
    ['webm', 'opus', 'Recordings/Audio/Talks/a Audio.ogg'],
    ['mkv', 'pcm_s24le', 'Recordings/Audio/Talks/a Audio.wav'],
  ])('copies the sound of a .%s (%s) into its own container', async (ext, codec, want) => {
    const path = `Recordings/Video/Talks/a.${ext}`;
    put(path, clips[ext]);
    expect(await extractAudio(path)).toBe(want);
    expect(codecOf(disk(want))).toBe(codec);
  });

  it('refuses a video without sound and a name that is a path', async () => {
    put('Recordings/Video/s.mp4', clips.silent);
    await expect(extractAudio('Recordings/Video/s.mp4')).rejects.toThrow('This video has no sound.');
    put('Recordings/Video/a.mp4', clips.mp4);
    await expect(extractAudio('Recordings/Video/a.mp4', { name: '../../Scripts/x' })).rejects.toThrow(/^Names can't contain/);
  });

  it('names natural containers and writes little-endian PCM', () => {
    expect(['aac', 'vorbis', 'mp3', 'pcm_s16be', 'pcm_f32le', 'flac'].map(naturalContainer)).toEqual(['m4a', 'ogg', 'mp3', 'wav', 'wav', null]);
    expect(extractAttempts('pcm_s16be')[0].args('i', 'o')).toEqual(['-hide_banner', '-y', '-i', 'i', '-map', '0:a:0', '-c:a', 'pcm_s16le', 'o']);
  });
});

describe('saving a frame', () => {
  it('saves a JPEG named after the time in the images section', async () => {
    put('Recordings/Video/a.mp4', clips.mp4);
    expect(frameName('Recordings/Video/a.mp4', 65.9)).toBe('a at 1m05s');
    expect(frameName('x/Talk.mov', 3725)).toBe('Talk at 1h02m05s');
    const out = await saveFrame('Recordings/Video/a.mp4', 2.5, '');
    expect(out).toBe('Recordings/Images/a at 0m02s.jpg');
    expect(readFileSync(disk(out)).subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
    expect(await saveFrame('Recordings/Video/a.mp4', 2.5, '')).toBe('Recordings/Images/a at 0m02s (2).jpg');
  });
});

describe('live sound preview', () => {
  it('plans pieces of 2 to 20 s ahead of the playhead', () => {
    expect(nextPiece([], 10, 100, true)).toEqual({ start: 10, end: 12 });
    expect(nextPiece([{ start: 10, end: 12 }], 10, 100, true)).toEqual({ start: 12, end: 14 });
    expect(nextPiece([{ start: 10, end: 25 }], 10, 100, true)).toEqual({ start: 25, end: 40 });
    expect(nextPiece([{ start: 10, end: 12 }, { start: 13, end: 50 }], 10, 100, true)).toEqual({ start: 12, end: 13 });
    expect(nextPiece([{ start: 10, end: 40 }], 10, 100, true)).toBeNull();
    expect(nextPiece([{ start: 10, end: 12 }], 10, 100, false)).toBeNull();
    expect(nextPiece([], 99, 100, true)).toEqual({ start: 99, end: 100 });
    expect(fileRangesOf([{ start: 0, end: 2 }, { start: 5, end: 10 }], 1, 4)).toEqual([{ start: 1, end: 2 }, { start: 5, end: 7 }]);
  });

  it('renders a piece to the cache folder as float samples and removes the file', async () => {
    put('Recordings/Video/a.mp4', clips.mp4);
    const samples = await renderPreviewPiece(
      { path: 'Recordings/Video/a.mp4', keep: [{ start: 0, end: 1 }, { start: 2, end: 5 }], sound: { ...DEFAULT_SOUND, bass: 'more' }, measured: null, rnnoise: null, hasAudio: true, sampleRate: 48000, channels: 1 },
      { start: 1.5, end: 3.5 },
    );
    expect(Math.abs(samples.length - 2 * 48000)).toBeLessThan(48000 * 0.05);
    expect(samples.some((x) => Math.abs(x) > 0.01)).toBe(true);
    expect(readdirSync(cache)).toEqual([]);
    expect(readdirSync(disk('Recordings/Video'))).toEqual(['a.mp4']);
    expect(media.shell.spawned.at(-1)!.at(-1)).toMatch(new RegExp(`^${cache}/a\\.mp4\\.live\\d+\\.finalizing\\.f32$`));
  });

  it('sweeps pieces a crash left, and reschedules on drift', async () => {
    for (const n of ['x.mp4.live3.finalizing.f32', 'keep.txt']) execFileSync('/usr/bin/touch', [join(cache, n)]);
    expect(await sweepPreviewPieces(async (f) => readdirSync(f))).toBe(1);
    expect(existsSync(join(cache, 'keep.txt'))).toBe(true);
    const w = new DriftWatch();
    expect(w.check(1, 2.5)).toBe('reschedule');
    const steps = Array.from({ length: 8 }, () => w.check(1, 1.2));
    expect(steps.slice(0, 7).every((s) => s === 'none')).toBe(true);
    expect(steps[7]).toBe('reschedule');
    const m = { i: -22, tp: -9, lra: 5, thresh: -32, offset: 0 };
    expect(loudnessFix(m, { ...m, i: -20 })).toBeCloseTo(10 ** (-2 / 20), 9);
    expect(loudnessFix(m, { ...m, tp: -1 })).toBeNull();
  });

  it('brings pieces rendered with the quick loudness measurement to the whole file by a gain', async () => {
    put('Recordings/Audio/steps.wav', clips.steps);
    const src: PreviewSource = {
      path: 'Recordings/Audio/steps.wav',
      keep: [{ start: 0, end: 30 }],
      sound: { ...DEFAULT_SOUND, loudness: true, bass: 'more' },
      measured: null,
      rnnoise: null,
      hasAudio: true,
      sampleRate: 48000,
      channels: 1,
    };
    const loudness = new PreviewLoudness((from, to, signal) => measurePreviewLoudness(src, from, to, signal));
    const first = await loudness.forPiece(0);
    expect(first.by).toBe('quick');
    const quickPiece = await renderPreviewPiece({ ...src, measured: first.measured }, { start: 2, end: 4 });
    const fix = await loudness.measureFull();
    expect(typeof fix).toBe('number');
    const whole = await loudness.forPiece(2);
    expect(whole.by).toBe('full');
    // The whole file is louder than its first 10 s, so the quick pieces were made too loud.
    expect(whole.measured!.i).toBeGreaterThan(first.measured!.i + 2);
    const wholePiece = await renderPreviewPiece({ ...src, measured: whole.measured }, { start: 2, end: 4 });
    const rms = (x: Float32Array) => Math.sqrt(x.reduce((n, v) => n + v * v, 0) / x.length);
    expect(20 * Math.log10((rms(quickPiece) * (fix as number)) / rms(wholePiece))).toBeCloseTo(0, 1);
    expect(20 * Math.log10(rms(quickPiece) / rms(wholePiece))).toBeGreaterThan(2);
    expect(readdirSync(cache)).toEqual([]);
  });
});
