// The encoder choice, probes and conversions against the real FFmpeg of this machine, run
// through a stand-in of the host's shell plugin that starts real processes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../support/nodeShell';
import { runFfmpegSidecar } from '../../../src/media/ffmpeg';
import {
  H264_ENCODERS,
  encoderHasWorked,
  encoderWorked,
  forgetFfmpegFacts,
  availableFilters,
  h264Encoders,
  probeVideo,
  transcodeAudioToM4a,
  transcodeVideoToMp4,
  workingH264Encoder,
} from '../../../src/media/encoders';

let dir: string;
const clip = (name: string) => join(dir, name);
const make = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);

// Real processes on a shared machine: generous limits, never timed assertions.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-encoders-'));
  const picture = ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2'];
  const sound = ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2'];
  make(...picture, ...sound, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip('talk.mp4'));
  make(...picture, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip('silent.mp4'));
  // A quarter turn kept as the display matrix, the way phones store portrait video.
  make('-i', clip('silent.mp4'), '-c', 'copy', '-metadata:s:v:0', 'rotate=-90', clip('turned.mp4'));
  make('-i', clip('silent.mp4'), '-c', 'copy', '-metadata:s:v:0', 'rotate=180', clip('upside.mp4'));
  make('-f', 'lavfi', '-i', 'testsrc=size=64x48', '-frames:v', '1', clip('cover.png'));
  make(...sound, '-i', clip('cover.png'), '-map', '0', '-map', '1', '-c:a', 'aac', '-c:v', 'png', '-disposition:v:0', 'attached_pic', clip('song.m4a'));
  make(...sound, '-c:a', 'aac', clip('tone.m4a'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

let host: FakeHost;
let shell: NodeShell;

function useShell(program?: string) {
  shell = installNodeShell(host, program);
}

beforeEach(() => {
  vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
  host = new FakeHost().install('main');
  useShell();
  forgetFfmpegFacts();
});
afterEach(async () => {
  await shell.dispose();
  uninstallFakeHost();
  vi.unstubAllGlobals();
});

const row = (id: string) => H264_ENCODERS.find((r) => r.id === id)!;
const encodersTried = () => shell.spawned.map((a) => a[a.indexOf('-c:v') + 1]).filter((n) => n !== undefined && a0(n));
const a0 = (n: string) => n.startsWith('h264_') || n.startsWith('lib');

describe('encoder choice on this machine', () => {
  it('lists the GPU encoders FFmpeg names but picks libx264, the one that encodes, and asks once', async () => {
    expect((await h264Encoders()).map((r) => r.id)).toEqual(['nvenc', 'vaapi', 'x264']);
    expect((await workingH264Encoder())?.id).toBe('x264');
    expect(encoderHasWorked(row('x264'))).toBe(true);
    const runs = shell.spawned.length;
    expect((await workingH264Encoder())?.id).toBe('x264');
    expect(shell.spawned.length).toBe(runs);
    expect((await h264Encoders()).map((r) => r.id)).toEqual(['x264', 'nvenc', 'vaapi']);
  });

  it('tries a remembered encoder first and falls back when it fails', async () => {
    encoderWorked(row('vaapi'));
    expect((await h264Encoders())[0].id).toBe('vaapi');
    const out = clip('fallback.mp4');
    await transcodeVideoToMp4(clip('talk.mp4'), out, { height: 120, videoKbps: 300 });
    expect(encodersTried()).toEqual(['h264_vaapi', 'h264_nvenc', 'libx264']);
    expect(encoderHasWorked(row('x264'))).toBe(true);
    expect(await probeVideo(out)).toEqual({ width: 160, height: 120, fps: 25 });
  });

  it('reads the filter list once for concurrent callers', async () => {
    const [a, b] = await Promise.all([availableFilters(), availableFilters()]);
    expect(a).toBe(b);
    for (const f of ['trim', 'atrim', 'concat', 'scale', 'loudnorm', 'hwupload']) expect(a.has(f)).toBe(true);
    expect(shell.spawned.filter((s) => s.includes('-filters'))).toHaveLength(1);
  });
});

describe('probeVideo', () => {
  it.each([
    ['a video with sound', 'talk.mp4', { width: 320, height: 240, fps: 25 }],
    ['a video without sound', 'silent.mp4', { width: 320, height: 240, fps: 25 }],
    ['a quarter turn swaps the sides', 'turned.mp4', { width: 240, height: 320, fps: 25 }],
    ['a half turn keeps them', 'upside.mp4', { width: 320, height: 240, fps: 25 }],
    ['a cover picture has a size but no rate', 'song.m4a', { width: 64, height: 48, fps: null }],
    ['sound alone has no video', 'tone.m4a', null],
    ['a missing file has no video', 'missing.mp4', null],
  ])('%s', async (_, name, info) => {
    expect(await probeVideo(clip(name))).toEqual(info);
  });
});

describe('conversions', () => {
  it('makes an AAC file of the sound alone', async () => {
    const out = clip('talk.m4a');
    await transcodeAudioToM4a(clip('talk.mp4'), out);
    expect(statSync(out).size).toBeGreaterThan(1000);
    expect(await probeVideo(out)).toBeNull();
  });

  it('converts a video without sound', async () => {
    const out = clip('silent-out.mp4');
    await transcodeVideoToMp4(clip('silent.mp4'), out, { fps: 10 });
    expect(await probeVideo(out)).toEqual({ width: 320, height: 240, fps: 10 });
  });

  it('fails with FFmpeg’s own words', async () => {
    await expect(transcodeAudioToM4a(clip('missing.mp4'), clip('x.m4a'))).rejects.toThrow(/No such file or directory/);
    await expect(transcodeVideoToMp4(clip('missing.mp4'), clip('x.mp4'))).rejects.toThrow(/No such file or directory/);
  });

  it.each([{ height: Number.NaN }, { fps: 0 }, { videoKbps: -1 }, { audioKbps: Infinity }])(
    'refuses settings that are no size or rate: %o',
    async (settings) => {
      await expect(transcodeVideoToMp4(clip('talk.mp4'), clip('y.mp4'), settings)).rejects.toThrow(
        "These conversion settings aren't valid.",
      );
    },
  );
});

describe('without FFmpeg', () => {
  beforeEach(async () => {
    await shell.dispose();
    useShell(join(dir, 'no-ffmpeg-here'));
  });

  it('answers sentences: the host’s for a run, the missing encoder for a conversion', async () => {
    const missing = /^The program "bin\/quorvel-ffmpeg" can't be found at /;
    await expect(runFfmpegSidecar(['-version'])).rejects.toThrow(missing);
    await expect(probeVideo(clip('talk.mp4'))).rejects.toThrow(missing);
    await expect(workingH264Encoder()).rejects.toThrow(missing);
    await expect(transcodeAudioToM4a(clip('talk.mp4'), clip('z.m4a'))).rejects.toThrow(missing);
    await expect(transcodeVideoToMp4(clip('talk.mp4'), clip('z.mp4'))).rejects.toThrow(
      'The bundled FFmpeg has no usable H.264 encoder.',
    );
  });

  it('asks again once FFmpeg is there', async () => {
    await expect(workingH264Encoder()).rejects.toThrow();
    await shell.dispose();
    useShell();
    expect((await workingH264Encoder())?.id).toBe('x264');
  });
});

describe('the runner with real processes', () => {
  it('reports progress from the log and ends at the whole', async () => {
    const seen: (number | null)[] = [];
    const run = await runFfmpegSidecar(['-hide_banner', '-i', clip('talk.mp4'), '-f', 'null', '-'], {
      onProgress: (f) => seen.push(f),
    });
    expect(run.code).toBe(0);
    expect(run.stderr).toContain('Duration: 00:00:02.0');
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((f) => f !== null && f >= 0 && f <= 1)).toBe(true);
    expect(seen.at(-1)).toBeGreaterThan(0.95);
  });

  it('kills the process on abort and rejects with "Export cancelled."', async () => {
    const abort = new AbortController();
    let first!: () => void;
    const started = new Promise<void>((r) => (first = r));
    const run = runFfmpegSidecar(['-hide_banner', '-re', '-f', 'lavfi', '-i', 'testsrc=rate=25', '-f', 'null', '-'], {
      signal: abort.signal,
      durationSecs: 600,
      onProgress: () => first(),
    });
    await started;
    expect(shell.running.size).toBe(1);
    const [child] = shell.running.values();
    const gone = new Promise((r) => child.once('close', (_code, signal) => r(signal)));
    abort.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: 'Export cancelled.' });
    expect(await gone).toBe('SIGKILL');
  });
});
