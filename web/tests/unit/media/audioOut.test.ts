import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, writeFileSync } from 'node:fs';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { adoptEmbeddedCaptions, audioCodecOf, extractAttempts, extractAudio, naturalContainer } from '../../../src/media/audioOut';
import type { RunResult } from '../../../src/media/ffmpeg';

vi.setConfig({ testTimeout: 30_000 });

const probe = (stream: string) => `Input #0, mov,mp4\n  Duration: 00:00:10.00\n  Stream #0:0[0x1](und): Video: h264\n  Stream #0:1[0x2](eng): ${stream}\n`;

describe('extracting audio: the runs', () => {
  it.each([
    ['Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz', 'aac', 'm4a'],
    ['Audio: opus, 48000 Hz, stereo', 'opus', 'ogg'],
    ['Audio: vorbis, 44100 Hz', 'vorbis', 'ogg'],
    ['Audio: mp3 (mp3float), 44100 Hz', 'mp3', 'mp3'],
    ['Audio: pcm_s16be, 48000 Hz', 'pcm_s16be', 'wav'],
    ['Audio: ac3, 48000 Hz', 'ac3', null],
  ])('%s', (stream, codec, container) => {
    expect(audioCodecOf(probe(stream))).toBe(codec);
    expect(naturalContainer(codec)).toBe(container);
    const attempts = extractAttempts(codec);
    expect(attempts.map((a) => a.container)).toEqual(container ? [container, 'm4a'] : ['m4a']);
    expect(attempts.at(-1)!.args('in', 'out')).toContain('+faststart');
  });

  it('copies PCM as little-endian and names no audio stream', () => {
    expect(extractAttempts('pcm_s16be')[0].args('in', 'out')).toEqual(['-hide_banner', '-y', '-i', 'in', '-map', '0:a:0', '-c:a', 'pcm_s16le', 'out']);
    expect(extractAttempts('aac')[0].args('in', 'out')).toEqual(['-hide_banner', '-y', '-i', 'in', '-map', '0:a:0', '-c:a', 'copy', '-f', 'mp4', '-movflags', '+faststart', 'out']);
    expect(extractAttempts('ac3')[0].args('in', 'out')).toEqual(['-hide_banner', '-y', '-i', 'in', '-map', '0:a:0', '-c:a', 'aac', '-b:a', '192k', '-f', 'mp4', '-movflags', '+faststart', 'out']);
    expect(audioCodecOf(probe('Subtitle: mov_text'))).toBeNull();
  });
});

describe('extracting audio and adopting captions in a library', () => {
  let t: TestLibrary;
  beforeEach(() => (t = testLibrary()));
  afterEach(() => t.dispose());

  /** FFmpeg stand-in: answers the probe, then writes `body` to the output unless told to fail. */
  function ffmpeg(stream: string, outcomes: ('ok' | 'fail')[]) {
    const calls: string[][] = [];
    const run = async (args: string[]): Promise<RunResult> => {
      calls.push(args);
      if (!args.includes('-map')) return { code: 1, stdout: '', stderr: probe(stream) };
      const out = args.at(-1)!;
      if (outcomes.shift() === 'fail') {
        writeFileSync(out, 'partial');
        return { code: 1, stdout: '', stderr: 'Error\nCould not write header\n' };
      }
      writeFileSync(out, 'sound');
      return { code: 0, stdout: '', stderr: '' };
    };
    return { run, calls };
  }

  it('writes into the audio folder mirroring the video, falling back to AAC and leaving no failed file', async () => {
    t.disk('Recordings/Video/Trip/clip.mp4', 'v');
    t.disk('Recordings/Audio/Trip/clip Audio.m4a', 'taken');
    const f = ffmpeg('Audio: opus', ['fail', 'ok']);
    const path = await extractAudio('Recordings/Video/Trip/clip.mp4', { lib: t.lib, run: f.run });
    expect(path).toBe('Recordings/Audio/Trip/clip Audio (2).m4a');
    expect(await t.lib.exists('Recordings/Audio/Trip/clip Audio.ogg')).toBe(false);
    expect(await t.lib.readText(path)).toBe('sound');
  });

  it.each([
    ['Subtitle: mov_text', ['fail', 'fail'], 'This video has no sound.'],
    ['Audio: aac', ['fail', 'fail'], 'Could not write header'],
  ])('fails with a message (%s)', async (stream, outcomes, message) => {
    t.disk('Recordings/Video/clip.mp4', 'v');
    const f = ffmpeg(stream, outcomes as ('ok' | 'fail')[]);
    await expect(extractAudio('Recordings/Video/clip.mp4', { lib: t.lib, run: f.run })).rejects.toThrow(message);
    expect(await t.lib.list('Recordings/Audio').catch(() => [])).toEqual([]);
  });

  it('adopts a subtitle stream as the captions sidecar only when there is none', async () => {
    t.disk('Recordings/Video/a.mp4', 'v');
    const f = ffmpeg('Subtitle: mov_text', ['ok']);
    expect(await adoptEmbeddedCaptions('Recordings/Video/a.mp4', { lib: t.lib, run: f.run })).toBe(true);
    expect(await t.lib.readText('Recordings/Video/a.mp4.captions.vtt')).toBe('sound');
    expect(await adoptEmbeddedCaptions('Recordings/Video/a.mp4', { lib: t.lib, run: f.run })).toBe(false);
    t.disk('Recordings/Video/b.mp4', 'v');
    expect(await adoptEmbeddedCaptions('Recordings/Video/b.mp4', { lib: t.lib, run: ffmpeg('Audio: aac', []).run })).toBe(false);
    t.disk('Recordings/Video/c.mp4', 'v');
    await expect(adoptEmbeddedCaptions('Recordings/Video/c.mp4', { lib: t.lib, run: ffmpeg('Subtitle: ass', ['fail']).run })).rejects.toThrow();
    expect(existsSync(`${t.fs.libraryDir}/Recordings/Video/c.mp4.captions.vtt.work`)).toBe(false);
  });
});
