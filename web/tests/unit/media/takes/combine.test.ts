// Combining a take with the real FFmpeg: colour-coded generated clips show where each picture
// lands, the sounds are mixed, the video lasts as long as the longer recording, and the run
// ends by itself.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import { memoryStorage } from '../../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../../support/nodeShell';
import { forgetFfmpegFacts, H264_ENCODERS } from '../../../../src/media/encoders';
import { combineArgs, combineFilter, combineTake, inputFacts, num } from '../../../../src/media/takes/combine';
import { takeArrangement } from '../../../../src/media/takes/layouts';

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const FFPROBE = '/usr/bin/ffprobe';
let fixtures: string;
const clip = (name: string) => join(fixtures, name);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-takes-'));
  const make = (out: string, colour: string, size: string, secs: number, tone: number | null) =>
    execFileSync(SYSTEM_FFMPEG, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}:r=30:d=${secs}`,
      ...(tone ? ['-f', 'lavfi', '-i', `sine=frequency=${tone}:duration=${secs}`] : []),
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', ...(tone ? ['-c:a', 'aac'] : []),
      out,
    ]);
  make(clip('screen2.mp4'), 'red', '1920x1080', 2, 440);
  make(clip('screen4.mp4'), 'red', '1920x1080', 4, 440);
  make(clip('camera2.mp4'), 'blue', '1280x720', 2, 880);
  make(clip('camera4.mp4'), 'blue', '1280x720', 4, 880);
  make(clip('silent4.mp4'), 'blue', '1280x720', 4, null);
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

let t: TestLibrary;
let shell: NodeShell;
beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  shell = installNodeShell(t.host);
});
afterEach(async () => {
  await shell.dispose();
  t.dispose();
});

const V = 'Recordings/Video';
const disk = (path: string) => join(t.fs.libraryDir, path);
function put(path: string, from: string) {
  mkdirSync(dirname(disk(path)), { recursive: true });
  copyFileSync(clip(from), disk(path));
}
const probe = (file: string) =>
  JSON.parse(execFileSync(FFPROBE, ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type,width,height', '-of', 'json', file]).toString()) as {
    format: { duration: string };
    streams: { codec_type: string; width?: number; height?: number }[];
  };
/** The RGB colour of one pixel of the frame at 1 s. */
const pixel = (file: string, x: number, y: number) =>
  [...execFileSync(SYSTEM_FFMPEG, ['-v', 'error', '-ss', '1', '-i', file, '-vf', `format=rgb24,crop=1:1:${x}:${y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'])];
const reddish = ([r, g, b]: number[]) => r > 200 && g < 60 && b < 60;
const bluish = ([r, g, b]: number[]) => b > 200 && r < 60 && g < 60;

const sideRight = takeArrangement('side-right', 'medium', { width: 1920, height: 1080 }, { width: 1280, height: 720 });

describe('combineTake with FFmpeg', () => {
  it.each([
    ['a 2 s screen and a 4 s camera', 'screen2.mp4', 'camera4.mp4'],
    ['a 4 s screen and a 2 s camera', 'screen4.mp4', 'camera2.mp4'],
  ])('side-right of %s: screen left of x 1280, camera from it, sound mixed, as long as the longer', async (_, screen, camera) => {
    put(`${V}/.T - Screen.mp4`, screen);
    put(`${V}/.T - Camera.mp4`, camera);
    const progress: (number | null)[] = [];
    const out = await combineTake(`${V}/.T - Screen.mp4`, `${V}/.T - Camera.mp4`, sideRight, V, 'T', { durationSecs: 2, onProgress: (f) => progress.push(f) });
    expect(out).toBe(`${V}/T.mp4`);
    const info = probe(disk(out));
    expect(info.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(info.streams.find((s) => s.codec_type === 'video')).toMatchObject({ width: 1920, height: 1080 });
    expect(Number(info.format.duration)).toBeCloseTo(4, 0);
    expect(Math.abs(Number(info.format.duration) - 4)).toBeLessThan(0.15);
    expect(reddish(pixel(disk(out), 1279, 540))).toBe(true);
    expect(bluish(pixel(disk(out), 1280, 540))).toBe(true);
    // Above and below the screen's box is the black padding.
    expect(pixel(disk(out), 640, 90).every((v) => v < 40)).toBe(true);
    expect(progress.filter((p): p is number => p !== null).at(-1)).toBeGreaterThan(0.9);
    // Both sources stay; the output is the one new file.
    expect(readdirSync(disk(V)).sort()).toEqual(['.T - Camera.mp4', '.T - Screen.mp4', 'T.mp4']);
  });

  it('a recording without sound gives the other one’s sound alone', async () => {
    put(`${V}/s.mp4`, 'screen2.mp4');
    put(`${V}/c.mp4`, 'silent4.mp4');
    const out = await combineTake(`${V}/s.mp4`, `${V}/c.mp4`, takeArrangement('stack-below', 'small', { width: 1920, height: 1080 }, { width: 1280, height: 720 }), V, 'Tall');
    const info = probe(disk(out));
    expect(info.streams.find((s) => s.codec_type === 'video')).toMatchObject({ width: 1080, height: 1920 });
    expect(info.streams.some((s) => s.codec_type === 'audio')).toBe(true);
    expect(Math.abs(Number(info.format.duration) - 4)).toBeLessThan(0.15);
  });

  it('a failing run leaves no output and says what FFmpeg said last', async () => {
    // Every encoder fails here; the message is the last one's, and x264 comes last in table order.
    forgetFfmpegFacts();
    put(`${V}/s.mp4`, 'screen2.mp4');
    mkdirSync(disk(V), { recursive: true });
    execFileSync('sh', ['-c', `printf 'not a video' > "${disk(`${V}/c.mp4`)}"`]);
    await expect(combineTake(`${V}/s.mp4`, `${V}/c.mp4`, sideRight, V, 'Broken')).rejects.toThrow(/c\.mp4|Invalid data/);
    expect(readdirSync(disk(V)).sort()).toEqual(['c.mp4', 's.mp4']);
  });

  it('stopping ends the run and leaves no output', async () => {
    put(`${V}/s.mp4`, 'screen4.mp4');
    put(`${V}/c.mp4`, 'camera4.mp4');
    const stop = new AbortController();
    const run = combineTake(`${V}/s.mp4`, `${V}/c.mp4`, sideRight, V, 'Stopped', {
      signal: stop.signal,
      onProgress: () => stop.abort(),
    });
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    // The killed process ends; what it had written goes with it.
    await vi.waitFor(() => expect(shell.running.size).toBe(0), { timeout: 10_000 });
    expect(readdirSync(disk(V)).sort()).toEqual(['c.mp4', 's.mp4']);
  });
});

describe('the combining command', () => {
  const x264 = H264_ENCODERS.find((r) => r.id === 'x264')!;
  const vaapi = H264_ENCODERS.find((r) => r.id === 'vaapi')!;

  it('draws, mixes and pads the sound to the length of the take', () => {
    expect(combineFilter(sideRight, [true, true], x264, 4).split(';')).toEqual([
      '[0:v]setpts=PTS-STARTPTS,scale=1280:720,setsar=1,pad=1920:1080:0:180:black,fps=30[base]',
      '[1:v]setpts=PTS-STARTPTS,crop=trunc(iw*0.333333/2)*2:trunc(ih*1/2)*2:iw*0.333333:ih*0,scale=640:1080,setsar=1,fps=30[cam]',
      '[base][cam]overlay=1280:0:eof_action=repeat,format=yuv420p[v]',
      '[0:a]asetpts=PTS-STARTPTS[a0]',
      '[1:a]asetpts=PTS-STARTPTS[a1]',
      '[a0][a1]amix=inputs=2:duration=longest:normalize=0,apad=whole_dur=4[a]',
    ]);
  });

  it.each([
    [[false, true], null, '[1:a]asetpts=PTS-STARTPTS[a0];[a0]anull[a]'],
    [[true, false], 2.5, '[0:a]asetpts=PTS-STARTPTS[a0];[a0]apad=whole_dur=2.5[a]'],
  ] as const)('sound %j for %s s', (audio, secs, tail) => {
    expect(combineFilter(sideRight, audio, x264, secs).endsWith(tail)).toBe(true);
  });

  it('leaves the sound out when neither has any, and puts hardware encoders’ set-up first', () => {
    const args = combineArgs(vaapi, 's', 'c', 'o.mp4', sideRight, [false, false], null);
    expect(args.slice(0, 6)).toEqual(['-hide_banner', '-y', '-init_hw_device', 'vaapi=gpu', '-filter_hw_device', 'gpu']);
    expect(args).not.toContain('[a]');
    expect(args.join(' ')).toContain('format=yuv420p,format=nv12,hwupload[v]');
    expect(args.slice(-6)).toEqual(['-b:v', '8M', '-shortest', '-movflags', '+faststart', 'o.mp4']);
  });

  it('reads sound and length from FFmpeg’s description of an input', () => {
    expect(inputFacts('  Duration: 00:01:02.50, start: 0\n  Stream #0:1[0x2](und): Audio: aac')).toEqual({ audio: true, durationSecs: 62.5 });
    expect(inputFacts('  Duration: N/A\n  Stream #0:0: Video: h264')).toEqual({ audio: false, durationSecs: null });
  });

  it('writes numbers with at most six decimals and refuses what is not a number', () => {
    expect([num(1 / 3), num(0.5), num(2)]).toEqual(['0.333333', '0.5', '2']);
    expect(() => num(NaN)).toThrow();
  });
});
