import { afterEach, describe, expect, it, vi } from 'vitest';
import { FileSink, type SinkDeps } from '../../../src/media/recorder/fileSink';
import { createCountdown, isCancelled } from '../../../src/media/recorder/countdown.svelte';
import {
  checkFreeSpaceToStart,
  extensionFor,
  pickType,
  remuxArgs,
  spaceText,
  takeName,
  trimWindow,
  videoTypes,
} from '../../../src/media/recorder/rules';
import { probeFacts } from '../../../src/media/recorder/remux';
import { clockText } from '../../../src/media/recorder/controls.svelte';

const MiB = 1024 ** 2;
const WEBKIT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';

describe('media types', () => {
  it('tries MP4 on Linux WebKit, level 4.2 first for large pictures', () => {
    expect(videoTypes(WEBKIT, 1280, 720)[0]).toBe('video/mp4;codecs="avc1.42001f,mp4a.40.2"');
    expect(videoTypes(WEBKIT, 1920, 1080)[0]).toBe('video/mp4;codecs="avc1.42002a,mp4a.40.2"');
    expect(videoTypes(WEBKIT).every((t) => t.startsWith('video/mp4'))).toBe(true);
    expect(videoTypes(CHROMIUM)[0]).toBe('video/webm;codecs=vp8,opus');
    expect(videoTypes('Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/18.0 Safari/605.1.15')).toEqual(['video/mp4', 'video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm']);
  });
  it('picks the first supported, the caller first', () => {
    const ok = (t: string) => t.includes('42002a') && !t.includes('mp4a');
    expect(pickType(videoTypes(WEBKIT, 1920, 1080), ok)).toBe('video/mp4;codecs="avc1.42002a"');
    expect(pickType(['a', 'b'], (t) => t === 'b', 'c')).toBe('b');
    expect(pickType(['a'], () => true, 'c')).toBe('c');
    expect(pickType(['a'], () => false)).toBeNull();
  });
  it.each([
    ['video/mp4;codecs="avc1.42001f,mp4a.40.2"', 'mp4'],
    ['audio/mp4', 'm4a'],
    ['video/webm;codecs=vp8,opus', 'webm'],
    ['audio/webm;codecs=opus', 'webm'],
    ['audio/ogg', 'ogg'],
    ['audio/wav', 'wav'],
  ])('%s → .%s', (type, ext) => expect(extensionFor(type)).toBe(ext));
});

describe('free space', () => {
  it.each([
    [1024 ** 3, '1.0 GB'],
    [2.26 * 1024 ** 3, '2.3 GB'],
    [900 * MiB, '900 MB'],
    [400.4 * MiB, '400 MB'],
  ])('%d bytes read %s', (n, text) => expect(spaceText(n)).toBe(text));

  it('refuses to start below 1 GiB and lets an unknown answer pass', async () => {
    await expect(checkFreeSpaceToStart(async () => 900 * MiB)).rejects.toThrow(
      'Not enough free space to record. Recording needs 1.0 GB, and only 900 MB is left.',
    );
    await expect(checkFreeSpaceToStart(async () => 1024 ** 3)).resolves.toBeUndefined();
    await expect(checkFreeSpaceToStart(async () => null)).resolves.toBeUndefined();
    await expect(checkFreeSpaceToStart(() => Promise.reject(new Error('x')))).resolves.toBeUndefined();
  });
});

describe('names and clock', () => {
  it('dates default names in local time', () => {
    expect(takeName('Screen', new Date(2024, 2, 5, 9, 7, 2))).toBe('Screen 2024-03-05 09-07-02');
    expect([clockText(0), clockText(65.9), clockText(3600)]).toEqual(['0:00', '1:05', '60:00']);
  });
});

describe('trimming after an early start and a late stop', () => {
  it.each([
    // the countdown's end and Stop fall 3 s and 33 s into the file
    [{ startedAt: 0, stoppedAt: 34000, fromMedia: 3, stopMedia: 33, fileSecs: 34.2 }, { start: 3, duration: 30 }],
    // devices delivering at half speed on a loaded machine: what they delivered is kept
    [{ startedAt: 0, stoppedAt: 9000, fromMedia: 1.6, stopMedia: 5, fileSecs: 5.74 }, { start: 1.6, duration: 3.4 }],
    // the first frame came after the countdown's end: nothing before it exists to cut
    [{ startedAt: 0, stoppedAt: 34000, fromMedia: 0, stopMedia: 29, fileSecs: 30.2 }, { start: 0, duration: 29 }],
    // a file shorter than asked keeps what it has
    [{ startedAt: 0, stoppedAt: 14000, fromMedia: 3, stopMedia: 13, fileSecs: 8 }, { start: 3, duration: 5 }],
    // a file shorter than the head keeps its last tenth of a second
    [{ startedAt: 0, stoppedAt: 6000, fromMedia: 4, stopMedia: 5, fileSecs: 1 }, { start: 0.9, duration: 0.1 }],
    // timing unknown: the head stays; cut where Stop falls at the latest
    [{ startedAt: 0, stoppedAt: 34000, fromMedia: null, stopMedia: null, fileSecs: 35.1 }, { start: 0, duration: 34 }],
  ])('%o → %o', (input, want) => expect(trimWindow(input)).toEqual(want));

  it('re-encodes a trim and crops to even sizes', () => {
    const args = remuxArgs('in.mp4', 'out.mp4', { trim: { start: 1, duration: 30 }, crop: { region: { x: 0.5, y: 0.5, width: 0.6, height: 0.6 }, width: 1920, height: 1080 } }, { video: true, audio: true });
    expect(args.slice(0, 10)).toEqual(['-hide_banner', '-v', 'error', '-y', '-ss', '1', '-i', 'in.mp4', '-t', '30']);
    expect(args).toContain('crop=960:540:960:540');
    expect(args.join(' ')).toMatch(/-map 0:v:0 -map 0:a:0 .*-c:v libx264 .*-c:a aac .*-movflags \+faststart out\.mp4$/);
    const audio = remuxArgs('a.m4a', 'b.m4a', { trim: { start: 0, duration: 5 } }, { video: false, audio: true });
    expect(audio).not.toContain('-c:v');
    expect(audio).not.toContain('0:v:0');
  });

  it('reads the duration and sound from FFmpeg', () => {
    expect(probeFacts('  Duration: 00:01:02.50, start: 0\n  Stream #0:1[0x2](und): Audio: aac')).toEqual({ secs: 62.5, audio: true });
    expect(probeFacts('Stream #0:0: Video: h264')).toEqual({ secs: null, audio: false });
  });
});

describe('FileSink', () => {
  const bytes = (...v: number[]) => new Uint8Array(v);
  function setup(o: { write?: (d: Uint8Array) => Promise<void>; free?: number | null; openFails?: boolean } = {}) {
    const written: number[][] = [];
    const problems: string[] = [];
    const log: string[] = [];
    let now = 0;
    const deps: SinkDeps = {
      openWriter: async (folder, name) => {
        if (o.openFails) throw new Error('read-only');
        return {
          path: `${folder}/${name}`,
          writer: {
            write: async (d) => {
              await (o.write ?? (async () => {}))(d as Uint8Array);
              written.push([...(d as Uint8Array)]);
            },
            close: async () => void log.push('close'),
          },
        };
      },
      freeSpace: vi.fn(async () => (o.free === undefined ? 10 * 1024 ** 3 : o.free)),
      markPending: (p) => log.push(`pending ${p}`),
      clearPending: (p) => log.push(`done ${p}`),
      finalize: async (p) => void log.push(`finalize ${p}`),
      remove: async (p) => void log.push(`remove ${p}`),
      now: () => now,
    };
    const sink = new FileSink('Recordings/Video', 'Rec.mp4', (m) => problems.push(m), deps);
    return { sink, written, problems, log, deps, tick: (ms: number) => (now += ms) };
  }

  it('writes pieces one at a time in order, then closes, finalises and clears the pending entry', async () => {
    const delays = [30, 0, 10];
    const { sink, written, log } = setup({ write: () => new Promise((r) => setTimeout(r, delays.shift() ?? 0)) });
    expect(await sink.open()).toBe('Recordings/Video/Rec.mp4');
    sink.push(bytes(1));
    sink.push(bytes(2, 2));
    sink.push(bytes(3));
    expect(await sink.finish()).toBe('Recordings/Video/Rec.mp4');
    expect(written).toEqual([[1], [2, 2], [3]]);
    expect(sink.bytes).toBe(4);
    expect(log).toEqual(['pending Recordings/Video/Rec.mp4', 'close', 'finalize Recordings/Video/Rec.mp4', 'done Recordings/Video/Rec.mp4']);
  });

  it('passes pieces through a filter and writes its tail', async () => {
    const { sink, written } = setup();
    await sink.open();
    (sink as unknown as { deps: SinkDeps }).deps.filter = { push: (p) => p.subarray(1), end: () => bytes(9) };
    sink.push(bytes(1, 2));
    sink.push(bytes(3));
    await sink.finish();
    expect(written).toEqual([[2], [9]]);
  });

  it('stops writing at the first failure, reports it once and still saves what was written', async () => {
    let n = 0;
    const { sink, written, problems, log } = setup({ write: async () => void (n++ === 1 && (() => { throw new Error('disk full'); })()) });
    await sink.open();
    sink.push(bytes(1));
    sink.push(bytes(2));
    sink.push(bytes(3));
    await expect(sink.finish()).rejects.toThrow('Recording stopped early (disk full). What was recorded is saved in Recordings/Video/Rec.mp4.');
    expect(written).toEqual([[1]]);
    expect(problems).toEqual(["Couldn't save the recording: disk full"]);
    expect(log.slice(-2)).toEqual(['finalize Recordings/Video/Rec.mp4', 'done Recordings/Video/Rec.mp4']);
  });

  it('fails to open with the save sentence', async () => {
    const { sink, problems } = setup({ openFails: true });
    await expect(sink.open()).rejects.toThrow("Couldn't save the recording: read-only");
    expect(problems).toEqual(["Couldn't save the recording: read-only"]);
  });

  it('checks the free space at most every 15 s and reports low space once', async () => {
    const { sink, problems, deps, tick } = setup({ free: 400 * MiB });
    await sink.open();
    sink.push(bytes(1));
    tick(15_000);
    sink.push(bytes(1));
    expect(deps.freeSpace).not.toHaveBeenCalled();
    tick(1);
    sink.push(bytes(1));
    sink.push(bytes(1));
    await sink.finish();
    expect(deps.freeSpace).toHaveBeenCalledTimes(1);
    expect(problems).toEqual(['Recording stopped and saved because only 400 MB of disk space is left.']);
    tick(20_000);
  });
});

describe('countdown', () => {
  afterEach(() => vi.useRealTimers());

  it('counts down by one a second and resolves at 0', async () => {
    vi.useFakeTimers();
    const c = createCountdown(() => 3);
    const seen: number[] = [];
    c.onTick((n) => seen.push(n));
    let done = false;
    const run = c.run().then(() => (done = true));
    expect(c.remaining).toBe(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect([c.remaining, done]).toEqual([1, false]);
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect([c.remaining, c.active, seen]).toEqual([0, false, [3, 2, 1, 0]]);
    let cleared = false;
    void c.cleared().then(() => (cleared = true));
    await vi.advanceTimersByTimeAsync(399);
    expect(cleared).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(cleared).toBe(true);
  });

  it('resolves at once for 0 and rejects a cancelled run quietly', async () => {
    vi.useFakeTimers();
    const c = createCountdown(() => 5);
    await expect(c.run(0)).resolves.toBeUndefined();
    const run = c.run();
    await vi.advanceTimersByTimeAsync(1000);
    c.cancel();
    const e = await run.catch((x) => x);
    expect(isCancelled(e)).toBe(true);
    expect(c.remaining).toBe(0);
    c.cancel();
    // A new run cancels the one running.
    const first = c.run(5).catch((x) => x);
    const second = c.run(2);
    expect(isCancelled(await first)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    await second;
  });
});
