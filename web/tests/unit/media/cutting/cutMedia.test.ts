// Cut saves with the real FFmpeg on generated clips: lengths, sidecars that follow, speed,
// loudness, the keyframe fix, and what a crash in the middle of a save leaves.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import { memoryStorage } from '../../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../../support/nodeShell';
import { forgetFfmpegFacts } from '../../../../src/media/encoders';
import { addKeyframes, cutMedia, keyframeGap, saveCutAs, saveCutOver } from '../../../../src/media/cutting/cut';
import { keptRanges } from '../../../../src/media/cutting/ranges';
import { DEFAULT_SOUND } from '../../../../src/media/tools/sound';
import { recoverPendingRecordings } from '../../../../src/media/recovery';
import { readPending } from '../../../../src/library/pending';
import { parseVtt, writeVtt } from '../../../../src/media/captions/vtt';
import { parseStreams } from '../../../../src/media/cutting/probe';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let fixtures: string;
const clip = { ten: '', silent: '', sixty: '', fifteen: '' };
const ff = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
const probe = (path: string, ...what: string[]) =>
  execFileSync('/usr/bin/ffprobe', ['-v', 'error', ...what, '-of', 'default=nw=1:nk=1', path]).toString().trim();
const duration = (path: string) => Number(probe(path, '-show_entries', 'format=duration'));
const keyframes = (path: string) => Number(probe(path, '-skip_frame', 'nokey', '-select_streams', 'v:0', '-count_frames', '-show_entries', 'stream=nb_read_frames'));

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-cut-'));
  const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
  clip.ten = join(fixtures, 'ten.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=10', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=10', '-af', 'volume=0.05', ...x264, '-c:a', 'aac', '-shortest', clip.ten);
  clip.silent = join(fixtures, 'silent.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=4', ...x264, clip.silent);
  // A keyframe every 12 s: seeking in it is slow.
  clip.sixty = join(fixtures, 'sixty.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=60', ...x264, '-g', '300', '-keyint_min', '300', '-sc_threshold', '0', clip.sixty);
  clip.fifteen = join(fixtures, 'fifteen.mp4');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=15', ...x264, '-g', '1000', '-keyint_min', '1000', '-sc_threshold', '0', clip.fifteen);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

let t: TestLibrary;
let shell: NodeShell;
const V = 'Recordings/Video';
const disk = (path: string) => join(t.fs.libraryDir, path);
function put(path: string, from: string) {
  mkdirSync(dirname(disk(path)), { recursive: true });
  copyFileSync(from, disk(path));
}

beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  shell = installNodeShell(t.host);
  forgetFfmpegFacts();
});
afterEach(async () => {
  await shell.dispose();
  t.dispose();
  vi.restoreAllMocks();
});

describe('saving a cut', () => {
  it('cuts [0.005, 2] and [9.995, 10] of a 10 s clip to 8 s, in place, with nothing left beside it', async () => {
    const path = `${V}/ten.mp4`;
    put(path, clip.ten);
    await saveCutOver(path, keptRanges([{ start: 0.005, end: 2 }, { start: 9.995, end: 10 }], 10));
    expect(Math.abs(duration(disk(path)) - 8)).toBeLessThanOrEqual(0.05);
    expect(readdirSync(disk(V))).toEqual(['ten.mp4']);
    expect(readPending()).toEqual([]);
  });

  it.each([
    ['removes a cue with less than half kept', 2.1, []],
    ['keeps a cue with half kept, moved to the cut', 2.0, [{ start: 1, end: 2, text: 'Hello there' }]],
  ])('%s', async (_, cutEnd, want) => {
    const path = `${V}/ten.mp4`;
    put(path, clip.ten);
    await t.lib.writeText(`${path}.captions.vtt`, writeVtt([{ start: 1, end: 3, text: 'Hello there' }]));
    await t.lib.writeText(`${path}.caption-check.json`, '{"version":1,"at":1,"captions":"00000000","flags":[]}');
    await saveCutOver(path, keptRanges([{ start: 1, end: cutEnd }], 10));
    const cues = parseVtt(await t.lib.readText(`${path}.captions.vtt`));
    expect(cues).toEqual(want);
    // An old check says nothing about the new cues.
    expect(await t.lib.exists(`${path}.caption-check.json`)).toBe(false);
  });

  it('at double speed halves the length and moves a chapter at 4 s to 2 s; a copy keeps the source', async () => {
    const path = `${V}/ten.mp4`;
    put(path, clip.ten);
    await t.lib.writeText(`${path}.chapters.json`, JSON.stringify({ title: 'Ten', duration: 10_000_000, chapters: [{ at: 0, title: 'Start' }, { at: 4_000_000, title: 'Middle' }] }));
    const copy = await saveCutAs(path, 'Faster', [{ start: 0, end: 10 }], { whole: true, sound: { ...DEFAULT_SOUND, speed: 2 } });
    expect(copy).toBe(`${V}/Faster.mp4`);
    expect(Math.abs(duration(disk(copy)) - 5)).toBeLessThanOrEqual(0.1);
    expect(Math.abs(duration(disk(path)) - 10)).toBeLessThanOrEqual(0.1);
    expect(JSON.parse(await t.lib.readText(`${copy}.chapters.json`))).toEqual({
      title: 'Ten',
      duration: 5_000_000,
      chapters: [{ at: 0, title: 'Start' }, { at: 2_000_000, title: 'Middle' }],
    });
  });

  it('evens out the loudness to −16 LUFS in two passes', async () => {
    const path = `${V}/ten.mp4`;
    put(path, clip.ten);
    const steps: number[] = [];
    await saveCutOver(path, [{ start: 0, end: 10 }], { whole: true, sound: { ...DEFAULT_SOUND, loudness: true }, onProgress: (f) => f !== null && steps.push(f) });
    const lufs = Number(/Integrated loudness:\s+I:\s+(-?[\d.]+) LUFS/.exec(ebur128(disk(path)))![1]);
    expect(Math.abs(lufs + 16)).toBeLessThanOrEqual(1);
    expect(Math.max(...steps)).toBeLessThanOrEqual(1);
    expect(steps.some((f) => f > 0.2)).toBe(true);
  });

  it('answers that a silent video with only a mute has nothing to change, and writes nothing', async () => {
    const path = `${V}/silent.mp4`;
    put(path, clip.silent);
    const before = statSync(disk(path)).mtimeMs;
    await expect(saveCutOver(path, [{ start: 0, end: 4 }], { whole: true, mutes: [{ start: 1, end: 2 }] })).rejects.toThrow(
      'There is nothing to change: this file has no sound, and nothing is cut from its picture.',
    );
    expect(shell.spawned.some((a) => a.includes('-filter_complex'))).toBe(false);
    expect(statSync(disk(path)).mtimeMs).toBe(before);
  });

  it("answers FFmpeg's reason for a file it can't open, and removes a failed new file", async () => {
    const path = `${V}/broken.mp4`;
    mkdirSync(disk(V), { recursive: true });
    writeFileSync(disk(path), 'not a video');
    await expect(cutMedia(path, `${V}/out.mp4`, [{ start: 0, end: 1 }])).rejects.toThrow(/Invalid data found when processing input/);
    expect(existsSync(disk(`${V}/out.mp4`))).toBe(false);
  });

  it('leaves the original playable and nothing hidden when the app dies during a save', async () => {
    const path = `${V}/sixty.mp4`;
    put(path, clip.sixty);
    const crash = mkdtempSync(join(tmpdir(), 'quorvel-crash-'));
    try {
      const saving = saveCutOver(path, [{ start: 1, end: 59 }], { captions: 'shift' });
      // The moment of the crash: the new file is being written beside the old one.
      const tmp = disk(`${V}/sixty.mp4.finalizing.mp4`);
      await vi.waitFor(() => expect(existsSync(tmp) && statSync(tmp).size > 0).toBe(true), { timeout: 60_000, interval: 20 });
      const pending = readPending();
      cpSync(disk(V), crash, { recursive: true });
      for (const child of shell.running.values()) child.kill('SIGKILL');
      await saving.catch(() => {});
      // Next start: the library as the crash left it.
      rmSync(disk(V), { recursive: true });
      cpSync(crash, disk(V), { recursive: true });
      expect(pending).toEqual([path]);
      localStorage.setItem('recordings.pending', JSON.stringify(pending));
      expect(readdirSync(disk(V)).sort()).toEqual(['sixty.mp4', 'sixty.mp4.finalizing.mp4']);
      await recoverPendingRecordings(t.lib);
      expect(readdirSync(disk(V))).toEqual(['sixty.mp4']);
      expect(Math.abs(duration(disk(path)) - 60)).toBeLessThanOrEqual(0.1);
    } finally {
      rmSync(crash, { recursive: true, force: true });
    }
  });
});

/** FFmpeg's own loudness meter over the file's sound: its summary goes to the error output. */
function ebur128(path: string): string {
  return spawnSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-i', path, '-map', '0:a', '-af', 'ebur128', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
}

describe('keyframe fix', () => {
  it('finds a 12 s gap in a 60 s clip with 5 keyframes and re-encodes it to at least 30', async () => {
    put(`${V}/sixty.mp4`, clip.sixty);
    put(`${V}/fifteen.mp4`, clip.fifteen);
    expect(await keyframeGap(`${V}/fifteen.mp4`)).toBeNull();
    const gap = await keyframeGap(`${V}/sixty.mp4`);
    expect(gap?.gap).toBeCloseTo(12, 1);
    let swapped = 0;
    await addKeyframes(`${V}/sixty.mp4`, { beforeSwap: () => void swapped++ });
    expect(swapped).toBe(1);
    expect(keyframes(disk(`${V}/sixty.mp4`))).toBeGreaterThanOrEqual(30);
    expect(await keyframeGap(`${V}/sixty.mp4`)).toBeNull();
  });
});

describe('probe', () => {
  it('counts cover art as no video and reads the sound line', () => {
    const text = `Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.m4a':\n  Duration: 00:00:03.02, start: 0.000000, bitrate: 135 kb/s\n  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n  Stream #0:1[0x0]: Video: mjpeg (Baseline), yuvj420p(pc), 300x300, 90k tbr, 90k tbn (attached pic)\n`;
    expect(parseStreams(text)).toEqual({ video: false, audio: true, sampleRate: 44100, channels: 1, audioCodec: 'aac', subtitles: false, duration: 3.02 });
  });
});
