// A WebKit recording started early and stopped late, trimmed (and a region cropped) by the real
// FFmpeg after finalising.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { memoryStorage } from '../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../support/nodeShell';
import { remuxRecording } from '../../../src/media/recorder/remux';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
let recorded: string;
beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-remux-'));
  recorded = join(fixtures, 'rec.mp4');
  execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30:duration=5', '-f', 'lavfi', '-i', 'sine=duration=5',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', recorded]);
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
  vi.restoreAllMocks();
});

function describeFile(file: string) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format', '-of', 'json', file]).toString());
  const video = out.streams.find((s: { codec_type: string }) => s.codec_type === 'video');
  return {
    seconds: Number(out.format.duration),
    width: video?.width,
    height: video?.height,
    frames: Number(video?.nb_read_frames),
    audio: out.streams.some((s: { codec_type: string }) => s.codec_type === 'audio'),
  };
}

describe('trimming and cropping a recording', () => {
  it('keeps the time from the countdown to Stop, on exact frames, and crops to the region', async () => {
    const path = 'Recordings/Video/Rec.mp4';
    const file = join(t.fs.libraryDir, path);
    mkdirSync(join(t.fs.libraryDir, 'Recordings/Video'), { recursive: true });
    copyFileSync(recorded, file);
    // The countdown ended 1 s into the file; stopped 3 s later.
    await remuxRecording(path, { startedAt: 0, stoppedAt: 5000, fromMedia: 1, stopMedia: 4 }, { region: { x: 0.5, y: 0.5, width: 0.6, height: 0.6 }, width: 640, height: 360 }, 'video');
    const got = describeFile(file);
    expect(got.seconds).toBeCloseTo(3, 1);
    expect(Math.abs(got.frames - 90)).toBeLessThanOrEqual(1);
    expect([got.width, got.height, got.audio]).toEqual([320, 180, true]);
    expect(readdirSync(join(t.fs.libraryDir, 'Recordings/Video'))).toEqual(['Rec.mp4']);
    expect(execFileSync(SYSTEM_FFMPEG, ['-v', 'error', '-i', file, '-f', 'null', '-']).toString()).toBe('');
  });

  it('leaves a file it can\'t read as it was', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    t.disk('Recordings/Video/Bad.mp4', 'not a recording');
    await remuxRecording('Recordings/Video/Bad.mp4', { startedAt: 0, stoppedAt: 1000, fromMedia: null, stopMedia: null }, null, 'video');
    expect(warn.mock.calls[0][0]).toBe("Couldn't trim Recordings/Video/Bad.mp4; keeping it as recorded.");
    expect(readdirSync(join(t.fs.libraryDir, 'Recordings/Video'))).toEqual(['Bad.mp4']);
  });
});
