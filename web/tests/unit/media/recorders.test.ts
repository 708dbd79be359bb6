// The recorders over a stand-in MediaRecorder: pieces in order into the file, the late stop and
// early start on Linux WebKit, and never an empty file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioRecorder, NO_DATA_MS, NO_DATA_WAIT_MS, VideoRecorder, noDataText } from '../../../src/media/recorder/recorders';
import { countdownThenStart } from '../../../src/media/recorder/earlyStart';
import { createCountdown, isCancelled } from '../../../src/media/recorder/countdown.svelte';
import type { SinkDeps } from '../../../src/media/recorder/fileSink';

const WEBKIT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';

const SUPPORTED = (t: string) => t.startsWith('video/mp4;codecs="avc1.42002a') || t.startsWith('video/webm;codecs=vp8') || t === 'audio/mp4';

class FakeRecorder {
  static supported = SUPPORTED;
  static isTypeSupported = (t: string) => FakeRecorder.supported(t);
  static last: FakeRecorder;
  state: 'inactive' | 'recording' = 'inactive';
  calls: string[] = [];
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(
    public stream: unknown,
    public options: MediaRecorderOptions,
  ) {
    FakeRecorder.last = this;
  }
  start(slice: number) {
    this.calls.push(`start ${slice}`);
    this.state = 'recording';
  }
  requestData() {
    this.calls.push('requestData');
  }
  stop() {
    this.calls.push('stop');
    this.state = 'inactive';
    setTimeout(() => this.onstop?.(), 0);
  }
  piece(...bytes: number[]) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

const stream = (width = 1920, height = 1080) => ({ getVideoTracks: () => [{ getSettings: () => ({ width, height }) }] }) as unknown as MediaStream;

function deps() {
  const log: string[] = [];
  const written: number[][] = [];
  const d: SinkDeps = {
    openWriter: async (folder, name) => ({
      path: `${folder}/${name}`,
      writer: { write: async (b) => void written.push([...(b as Uint8Array)]), close: async () => void log.push('close') },
    }),
    freeSpace: async () => null,
    markPending: (p) => log.push(`pending ${p}`),
    clearPending: (p) => log.push(`cleared ${p}`),
    finalize: async (p) => void log.push(`finalize ${p}`),
    remove: async (p) => void log.push(`remove ${p}`),
  };
  return { d, log, written };
}

beforeEach(() => {
  FakeRecorder.supported = SUPPORTED;
  vi.stubGlobal('MediaRecorder', FakeRecorder);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('VideoRecorder', () => {
  it('writes non-empty pieces in order and answers what it saved', async () => {
    const { d, log, written } = deps();
    const chunks: number[] = [];
    const r = new VideoRecorder({ stream: stream(), libraryDir: 'Recordings/Video/Talks', baseName: 'Intro', onProblem: () => {}, bitsPerSecond: 8e6, deps: d, userAgent: CHROMIUM, onChunk: (b) => chunks.push(b.size) });
    expect([r.type, r.fileName]).toEqual(['video/webm;codecs=vp8,opus', 'Intro.webm']);
    await r.start();
    FakeRecorder.last.piece(1, 2);
    FakeRecorder.last.ondataavailable?.({ data: new Blob([]) });
    FakeRecorder.last.piece(3);
    const result = await r.stop();
    expect(FakeRecorder.last.calls).toEqual(['start 1000', 'stop']);
    expect(written).toEqual([[1, 2], [3]]);
    expect(chunks).toEqual([2, 1]);
    expect(result).toMatchObject({ fileName: 'Intro.webm', filePath: 'Recordings/Video/Talks/Intro.webm', sizeBytes: 3 });
    expect(log).toEqual(['pending Recordings/Video/Talks/Intro.webm', 'close', 'finalize Recordings/Video/Talks/Intro.webm', 'cleared Recordings/Video/Talks/Intro.webm']);
    await expect(r.stop()).rejects.toThrow('Recorder is not recording.');
  });

  it('on Linux WebKit records MP4 (level 4.2 for 1080p), asks for the data and stops 1.2 s after Stop', async () => {
    vi.useFakeTimers();
    const { d, written } = deps();
    const r = new VideoRecorder({ stream: stream(), libraryDir: 'Recordings/Video', baseName: 'Screen', onProblem: () => {}, bitsPerSecond: 8e6, deps: d, userAgent: WEBKIT, filter: () => ({ push: (p) => p, end: () => new Uint8Array([9]) }) });
    expect([r.type, r.fileName]).toEqual(['video/mp4;codecs="avc1.42002a,mp4a.40.2"', 'Screen.mp4']);
    await r.start();
    FakeRecorder.last.piece(1);
    const stopping = r.stop();
    await vi.advanceTimersByTimeAsync(1199);
    expect(FakeRecorder.last.calls).toEqual(['start 1000', 'requestData']);
    FakeRecorder.last.piece(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeRecorder.last.calls).toEqual(['start 1000', 'requestData', 'stop']);
    await vi.advanceTimersByTimeAsync(1);
    await stopping;
    expect(written).toEqual([[1], [2], [9]]);
  });

  it('never leaves an empty file: nothing in the first seconds is a problem, and a stop with no bytes removes the file', async () => {
    vi.useFakeTimers();
    const { d, log } = deps();
    const problems: string[] = [];
    const r = new VideoRecorder({ stream: stream(1280, 720), libraryDir: 'Recordings/Video', baseName: 'Rec', onProblem: (m) => problems.push(m), bitsPerSecond: 8e6, deps: d, userAgent: WEBKIT });
    FakeRecorder.supported = (t) => t.includes('avc1.42001f');
    await r.start();
    await vi.advanceTimersByTimeAsync(NO_DATA_MS + 1000 + NO_DATA_WAIT_MS - 1);
    expect(problems).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(problems).toEqual([noDataText()]);
    const stopping = expect(r.stop()).rejects.toThrow(noDataText());
    await vi.advanceTimersByTimeAsync(1300);
    await stopping;
    expect(log).toContain('remove Recordings/Video/Rec.mp4');
    expect(log).not.toContain('finalize Recordings/Video/Rec.mp4');
  });

  it('counts the first seconds without bytes from where the recording counts from, after an early start', async () => {
    vi.useFakeTimers();
    const { d } = deps();
    const problems: string[] = [];
    const r = new VideoRecorder({ stream: stream(1280, 720), libraryDir: 'Recordings/Video', baseName: 'Rec', onProblem: (m) => problems.push(m), bitsPerSecond: 8e6, deps: d, userAgent: WEBKIT });
    FakeRecorder.supported = (t) => t.includes('avc1.42001f');
    await r.start();
    // The engine started 4 s early; the countdown ends at 3.9 s.
    await vi.advanceTimersByTimeAsync(3900);
    r.markFrom();
    await vi.advanceTimersByTimeAsync(NO_DATA_MS + 1000 + NO_DATA_WAIT_MS - 100);
    expect(problems).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(problems).toEqual([noDataText()]);
  });

  it('a piece that arrived counts even before it is written', async () => {
    vi.useFakeTimers();
    const { d } = deps();
    const problems: string[] = [];
    const r = new VideoRecorder({ stream: stream(1280, 720), libraryDir: 'Recordings/Video', baseName: 'Rec', onProblem: (m) => problems.push(m), bitsPerSecond: 8e6, deps: d, userAgent: WEBKIT });
    FakeRecorder.supported = (t) => t.includes('avc1.42001f');
    await r.start();
    // Reading the piece's bytes never finishes: the engine delivered, the sink hasn't seen it yet.
    FakeRecorder.last.ondataavailable?.({ data: { size: 10, arrayBuffer: () => new Promise<ArrayBuffer>(() => {}) } as unknown as Blob });
    await vi.advanceTimersByTimeAsync(2 * (NO_DATA_MS + 1000 + NO_DATA_WAIT_MS));
    expect(problems).toEqual([]);
  });

  it('refuses without a recorder or a type', () => {
    FakeRecorder.supported = () => false;
    expect(() => new VideoRecorder({ stream: stream(), libraryDir: '', onProblem: () => {}, bitsPerSecond: 1, userAgent: CHROMIUM })).toThrow('No supported MediaRecorder mimeType found on this device.');
    vi.stubGlobal('MediaRecorder', undefined);
    expect(() => new VideoRecorder({ stream: stream(), libraryDir: '', onProblem: () => {}, bitsPerSecond: 1 })).toThrow('MediaRecorder is not available in this environment.');
  });
});

describe('AudioRecorder', () => {
  it('records into Audio, an MP4 of sound as .m4a', async () => {
    FakeRecorder.supported = (t) => t === 'audio/mp4';
    const { d } = deps();
    const r = new AudioRecorder({ stream: stream(0, 0), libraryDir: 'Recordings/Video/Talks', baseName: 'Note', onProblem: () => {}, audioBitsPerSecond: 128000, deps: d, userAgent: CHROMIUM });
    expect([r.type, r.fileName]).toEqual(['audio/mp4', 'Note.m4a']);
    await r.start();
    expect(r.isRecording).toBe(true);
    expect(FakeRecorder.last.options).toEqual({ mimeType: 'audio/mp4', audioBitsPerSecond: 128000 });
    FakeRecorder.last.piece(1);
    expect((await r.stop()).filePath).toBe('Recordings/Audio/Talks/Note.m4a');
    await expect(r.stop()).rejects.toThrow('AudioRecorder is not running.');
  });
});

describe('starting with a countdown', () => {
  const recorder = () => {
    const calls: string[] = [];
    return { calls, markFrom: (at?: number) => void calls.push(at === undefined ? 'from' : `from ${at}`) };
  };

  it('starts after the countdown where the engine starts in time', async () => {
    vi.useFakeTimers();
    const countdown = createCountdown(() => 3);
    const rec = recorder();
    let startedAt = -1;
    const done = countdownThenStart({ countdown, seconds: 3, early: false, start: async () => ((startedAt = countdown.remaining), rec), discard: async () => {} });
    await vi.advanceTimersByTimeAsync(3000);
    await done;
    expect(startedAt).toBe(0);
    expect(rec.calls).toEqual([]);
  });

  it.each([
    [10, 4],
    [5, 4],
    [3, 0], // shorter than the lead: at once, before the first number shows
  ])('with a %i s countdown, starts where %i s are left where the engine starts late, and counts from the end', async (seconds, left) => {
    vi.useFakeTimers();
    const countdown = createCountdown(() => seconds);
    const rec = recorder();
    let startedAt = -1;
    const done = countdownThenStart({ countdown, seconds, early: true, start: async () => ((startedAt = countdown.remaining), rec), discard: async () => {} });
    await vi.advanceTimersByTimeAsync(seconds * 1000);
    await done;
    expect(startedAt).toBe(left);
    expect(rec.calls).toEqual(['from']);
  });

  it('throws away an early recording when the countdown is cancelled, and passes a start failure on', async () => {
    vi.useFakeTimers();
    const countdown = createCountdown(() => 3);
    const rec = recorder();
    const discarded: unknown[] = [];
    const done = countdownThenStart({ countdown, seconds: 3, early: true, start: async () => rec, discard: async (r) => void discarded.push(r) }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(1500);
    countdown.cancel();
    expect(isCancelled(await done)).toBe(true);
    expect(discarded).toEqual([rec]);

    const failing = countdownThenStart({ countdown, seconds: 2, early: true, start: async () => { throw new Error('disk gone'); }, discard: async () => {} }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(10);
    expect((await failing).message).toBe('disk gone');
    expect(countdown.remaining).toBe(0);
  });
});
