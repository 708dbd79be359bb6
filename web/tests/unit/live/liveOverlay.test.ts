// A screen source with a camera beside it: the overlay graph built from a take layout, checked
// as text, as a property over any measures, and run through FFmpeg on colour-coded pictures.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, createReadStream } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { H264_ENCODERS } from '../../../src/media/encoders';
import { buildEncoderArgs, cameraOverlayGraph, fitArrangement, type LiveSource } from '../../../src/live/liveArgs';
import { takeArrangement, type TakeArrangement } from '../../../src/media/takes/layouts';

const x264 = H264_ENCODERS.find((r) => r.id === 'x264')!;
const after = (args: string[], flag: string) => args[args.indexOf(flag) + 1];
const sideRight = takeArrangement('side-right', 'medium', { width: 1920, height: 1080 }, { width: 1280, height: 720 });

describe('the camera overlay graph', () => {
  it('lays the cropped camera over the padded screen, from the camera input of each feed', () => {
    expect(cameraOverlayGraph(sideRight, false)).toBe(
      '[0:v:0]setpts=PTS-STARTPTS,scale=1280:720,setsar=1,pad=1920:1080:0:180:black[base];' +
        '[1:v:0]setpts=PTS-STARTPTS,crop=trunc(iw*0.333333/2)*2:trunc(ih*1/2)*2:iw*0.333333:ih*0,scale=640:1080,setsar=1[cam];' +
        '[base][cam]overlay=1280:0:eof_action=repeat',
    );
    expect(cameraOverlayGraph(sideRight, true)).toBe(
      '[0:v:0]scale=1280:720,setsar=1,pad=1920:1080:0:180:black[base];' +
        '[0:v:1]scale=640:1080:force_original_aspect_ratio=increase,crop=640:1080,setsar=1[cam];' +
        '[base][cam]overlay=1280:0:eof_action=repeat',
    );
  });

  it.each<[string, TakeArrangement, { width: number; height: number }, string]>([
    ['a 1080p layout into 720p', sideRight, { width: 1280, height: 720 }, '1280x720 screen 853x480+0+120 camera 427x720+853+0'],
    ['a tall layout into a tall 1080p', takeArrangement('stack-above', 'medium', { width: 1920, height: 1080 }, { width: 1280, height: 720 }), { width: 1080, height: 1920 }, '1080x1920 screen 1080x608+0+1312 camera 1080x1312+0+0'],
    ['a small layout is never enlarged', takeArrangement('corner-br', 'medium', { width: 1280, height: 720 }, { width: 640, height: 360 }), { width: 1920, height: 1080 }, '1280x720 screen 1280x720+0+0 camera 384x216+874+482'],
  ])('fits %s', (_, plan, box, expected) => {
    const f = fitArrangement(plan, box);
    const b = (x: { width: number; height: number; x: number; y: number }) => `${x.width}x${x.height}+${x.x}+${x.y}`;
    expect(`${f.width}x${f.height} screen ${b(f.screen)} camera ${b(f.camera)}`).toBe(expected);
    expect(f.cameraCrop).toEqual(plan.cameraCrop);
  });

  it('is made of checked numbers only, whatever the measures', () => {
    const measure = fc.oneof(fc.double(), fc.integer({ min: -10, max: 20000 }));
    const box = fc.record({ x: measure, y: measure, width: measure, height: measure });
    fc.assert(
      fc.property(fc.record({ width: measure, height: measure, screen: box, camera: box, cameraCrop: box }), fc.boolean(), (plan, feed) => {
        let graph: string;
        try {
          graph = cameraOverlayGraph(plan, feed);
        } catch {
          return;
        }
        expect(graph).toMatch(/^[a-z0-9_:=.,;[\]()*/-]+$/);
        expect(graph.split(';')).toHaveLength(3);
        expect(graph).not.toMatch(/NaN|Infinity|e[+-]/);
      }),
    );
  });
});

describe('a screen source in the encoder arguments', () => {
  it.each<[string, LiveSource, string[], string | null]>([
    ['the native screen alone', { kind: 'screen', hasAudio: true, tall: false }, ['-listen', '1', '-f', 'matroska', '-i', '{screen}'], '[0:a:0]aresample=48000:async=1[a]'],
    [
      'the native screen with a camera through standard input',
      { kind: 'screen', hasAudio: true, tall: false, camera: { plan: sideRight, hasAudio: true } },
      ['-listen', '1', '-f', 'matroska', '-i', '{screen}', '-probesize', '1000000', '-analyzeduration', '1000000', '-i', 'pipe:0'],
      '[0:a:0]aresample=48000:async=1[a0];[1:a:0]aresample=48000:async=1[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0[a]',
    ],
    ['both through standard input, silent', { kind: 'screen', hasAudio: false, tall: true, stdinFeed: true, camera: { plan: sideRight, hasAudio: true } }, ['-f', 'matroska', '-i', 'pipe:0'], null],
    [
      'the native screen and a silent camera, silent',
      { kind: 'screen', hasAudio: false, tall: false, camera: { plan: sideRight, hasAudio: false } },
      ['-listen', '1', '-f', 'matroska', '-i', '{screen}', '-probesize', '1000000', '-analyzeduration', '1000000', '-i', 'pipe:0'],
      null,
    ],
  ])('%s', (_, source, input, audio) => {
    const args = buildEncoderArgs(source, '1080p', x264);
    const at = args.indexOf('-probesize');
    expect(args.slice(at + 4, at + 4 + input.length)).toEqual(input);
    const graph = after(args, '-filter_complex');
    if (audio) expect(graph.endsWith(`[v];${audio}`)).toBe(true);
    else {
      // Silence is the input after the others.
      expect(graph.endsWith('[v]')).toBe(true);
      expect(after(args, '[v]') === '-map' && args[args.indexOf('[v]') + 2]).toBe(`${input.filter((a) => a === '-i').length}:a:0`);
    }
    expect(graph.includes('overlay=')).toBe(source.kind === 'screen' && !!source.camera);
    expect(args.includes('-shortest')).toBe(audio === null);
    if (source.kind === 'screen' && source.tall) expect(graph).toContain('scale=1080:1920:');
  });
});

const hasFfmpeg = spawnSync('ffmpeg', ['-version']).status === 0;

function run(args: string[], stdinFile?: string): Promise<{ code: number | null; stderr: string; stdout: Buffer }> {
  return new Promise((resolve, reject) => {
    const p = spawn('ffmpeg', args, { stdio: [stdinFile ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
    const out: Buffer[] = [];
    let stderr = '';
    p.stdout!.on('data', (b: Buffer) => out.push(b));
    p.stderr!.on('data', (b) => (stderr += b));
    if (stdinFile) createReadStream(stdinFile).pipe(p.stdin!);
    p.on('error', reject);
    p.on('exit', (code) => resolve({ code, stderr, stdout: Buffer.concat(out) }));
  });
}

/** The RGB of one pixel of the stream's first frame after half a second. */
async function pixel(ts: string, x: number, y: number): Promise<number[]> {
  const r = await run(['-v', 'error', '-i', ts, '-ss', '0.5', '-frames:v', '1', '-vf', `format=rgb24,crop=1:1:${x}:${y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1']);
  return [...r.stdout];
}

async function duration(file: string): Promise<number> {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return Number(r.stdout.trim());
}

describe.skipIf(!hasFfmpeg)('a silent stream through FFmpeg', () => {
  it('ends with its picture, its silence as long as the picture', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'live-silent-'));
    try {
      const feed = join(dir, 'feed.mkv');
      expect((await run(['-v', 'error', '-f', 'lavfi', '-i', 'color=c=green:s=320x240:r=30:d=1.5', '-c:v', 'libx264', '-preset', 'ultrafast', feed])).code).toBe(0);
      const ts = join(dir, 'out.ts');
      const args = buildEncoderArgs({ kind: 'stdin', hasAudio: false }, '720p', x264).map((a) => (a === 'pipe:1' ? ts : a));
      const r = await run(args, feed);
      expect(r.code, r.stderr).toBe(0);
      expect(await duration(ts)).toBeLessThan(2);
      const streams = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', ts], { encoding: 'utf8' }).stdout.split('\n');
      expect([...new Set(streams.map((l) => l.trim()).filter(Boolean))].sort()).toEqual(['audio', 'video']);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 120_000);
});

describe.skipIf(!hasFfmpeg)('the overlay graph through FFmpeg', () => {
  // Red screen, blue camera; side-right puts the camera's box from x 1280 on.
  it.each([
    ['both pictures in one matroska on standard input', true],
    ['the screen on its own input and the camera on standard input', false],
  ])('%s', async (_, stdinFeed) => {
    const dir = mkdtempSync(join(tmpdir(), 'live-overlay-'));
    try {
      const screen = 'color=c=red:s=1920x1080:r=30:d=1.5';
      const camera = 'color=c=blue:s=1280x720:r=30:d=1.5';
      const feed = join(dir, 'feed.mkv');
      const make = stdinFeed
        ? ['-f', 'lavfi', '-i', screen, '-f', 'lavfi', '-i', camera, '-map', '0', '-map', '1']
        : ['-f', 'lavfi', '-i', camera, '-map', '0'];
      expect((await run(['-v', 'error', ...make, '-c:v', 'libx264', '-preset', 'ultrafast', feed])).code).toBe(0);
      const source: LiveSource = { kind: 'screen', hasAudio: false, tall: false, stdinFeed, camera: { plan: sideRight, hasAudio: false } };
      let args = buildEncoderArgs(source, '1080p', x264);
      if (!stdinFeed) {
        // The host listens for its own screen capture at "{screen}"; a file stands in for it.
        const screenFile = join(dir, 'screen.mkv');
        expect((await run(['-v', 'error', '-f', 'lavfi', '-i', screen, '-c:v', 'libx264', '-preset', 'ultrafast', screenFile])).code).toBe(0);
        const at = args.indexOf('-listen');
        args = [...args.slice(0, at), ...args.slice(at + 2)].map((a) => (a === '{screen}' ? screenFile : a));
      }
      const ts = join(dir, 'out.ts');
      const r = await run(args.map((a) => (a === 'pipe:1' ? ts : a)), feed);
      expect(r.code, r.stderr).toBe(0);
      expect(await duration(ts)).toBeLessThan(2);
      const [sr, , sb] = await pixel(ts, 1279, 540);
      const [cr, , cb] = await pixel(ts, 1280, 540);
      expect(sr).toBeGreaterThan(200);
      expect(sb).toBeLessThan(60);
      expect(cb).toBeGreaterThan(200);
      expect(cr).toBeLessThan(60);
      // Above the screen's box: the black padding.
      expect((await pixel(ts, 600, 90)).every((v) => v < 40)).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 120_000);
});
