// The in-page whisper module's workers on a scripted stand-in: transcriptions queue in call
// order, an abort or a worker failure ends the worker at once, idle workers end after 3 minutes,
// and live sessions only take their own events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_MS, listenInBrowser, setWhisperWorkerFactory, transcribeInBrowser } from '../../../src/speech/whisper/inPage';
import type { FromWorker, ToWorker } from '../../../src/speech/whisper/messages';

class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  posted: ToWorker[] = [];
  terminated = false;
  constructor() {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(msg: ToWorker) {
    this.posted.push(msg);
  }
  terminate() {
    this.terminated = true;
  }
  say(msg: FromWorker) {
    this.dispatchEvent(new MessageEvent('message', { data: msg }));
  }
  fail(message: string) {
    const e = new Event('error') as ErrorEvent;
    Object.defineProperty(e, 'message', { value: message });
    this.dispatchEvent(e);
  }
}

const transcript = { language: 'en', duration: 1, segments: [] };
const tick = () => new Promise((r) => setTimeout(r, 0));

// Workers outlive a test (their idle timers run on), so each test looks at the newest one.
beforeEach(() => {
  setWhisperWorkerFactory(() => new FakeWorker() as unknown as Worker);
});
afterEach(() => vi.useRealTimers());

describe('file transcription in the page', () => {
  it('runs one file at a time in call order and reports the steps', async () => {
    const steps: string[] = [];
    const first = transcribeInBrowser(new Blob(['a']), { onProgress: (p) => steps.push(`${p.step}:${p.fraction}:${p.totalBytes ?? ''}`) });
    const second = transcribeInBrowser(new Blob(['b']));
    await tick();
    const worker = FakeWorker.made.at(-1)!;
    expect(worker.posted.map((m) => m.type)).toEqual(['transcribe']);
    worker.say({ type: 'decoding', fraction: 0.5 });
    worker.say({ type: 'model', loaded: 5, total: 10 });
    worker.say({ type: 'model', loaded: 0, total: 0 });
    worker.say({ type: 'progress', fraction: 1 });
    worker.say({ type: 'done', transcript });
    await expect(first).resolves.toEqual(transcript);
    expect(steps).toEqual(['decoding:null:', 'decoding:0.5:', 'downloading model:0.5:10', 'downloading model:null:0', 'transcribing:1:']);
    await tick();
    expect(worker.posted.map((m) => m.type)).toEqual(['transcribe', 'transcribe']);
    worker.say({ type: 'error', message: 'This file has no sound to transcribe.' });
    await expect(second).rejects.toThrow('This file has no sound to transcribe.');
    expect(worker.terminated).toBe(false);
  });

  it('ends the worker at once on an abort or a failure; the next call gets a new one', async () => {
    const controller = new AbortController();
    const run = transcribeInBrowser(new Blob(['a']), { signal: controller.signal });
    await tick();
    const first = FakeWorker.made.at(-1)!;
    controller.abort();
    await expect(run).rejects.toThrow('Transcription was cancelled.');
    expect(first.terminated).toBe(true);
    const next = transcribeInBrowser(new Blob(['b']));
    await tick();
    const second = FakeWorker.made.at(-1)!;
    expect(second).not.toBe(first);
    second.fail('');
    await expect(next).rejects.toThrow('Whisper stopped unexpectedly.');
    expect(second.terminated).toBe(true);
    await expect(transcribeInBrowser(new Blob(['c']), { signal: AbortSignal.abort() })).rejects.toThrow('Transcription was cancelled.');
  });

  it('lets an idle file worker go after three minutes', async () => {
    vi.useFakeTimers();
    const run = transcribeInBrowser(new Blob(['a']));
    await vi.advanceTimersByTimeAsync(0);
    const worker = FakeWorker.made.at(-1)!;
    worker.say({ type: 'done', transcript });
    await run;
    await vi.advanceTimersByTimeAsync(IDLE_MS - 1);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(worker.terminated).toBe(true);
  });
});

describe('live sessions in the page', () => {
  it('takes only its own events, hands the audio over, stops once and idles the worker after the last session', async () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const log = (name: string) => (...args: unknown[]) => seen.push([name, ...args].join(':'));
    const a = listenInBrowser('en', { onListening: log('listening'), onPartial: log('partial'), onFinal: log('final'), onPass: log('pass'), onStopped: log('stopped') });
    const worker = FakeWorker.made.at(-1)!;
    const listen = worker.posted[0] as Extract<ToWorker, { type: 'listen' }>;
    expect(listen).toMatchObject({ type: 'listen', language: 'en', model: { id: 'onnx-community/whisper-base_timestamped' } });
    worker.say({ type: 'live', id: listen.id + 100, event: { type: 'partial', text: 'not mine' } });
    worker.say({ type: 'live', id: listen.id, event: { type: 'listening' } });
    worker.say({ type: 'live', id: listen.id, event: { type: 'partial', text: 'hel' } });
    worker.say({ type: 'live', id: listen.id, event: { type: 'pass', ms: 12, seconds: 0.5 } });
    const samples = new Float32Array(4_800);
    a.audio(samples, 48_000);
    a.stop();
    a.stop();
    a.audio(new Float32Array(10), 48_000);
    expect(worker.posted.map((m) => m.type)).toEqual(['listen', 'audio', 'stop']);
    worker.say({ type: 'live', id: listen.id, event: { type: 'final', text: 'hello' } });
    worker.say({ type: 'live', id: listen.id, event: { type: 'stopped' } });
    worker.say({ type: 'live', id: listen.id, event: { type: 'stopped' } });
    expect(seen).toEqual(['listening', 'partial:hel', 'pass:12:0.5', 'final:hello', 'stopped']);
    await vi.advanceTimersByTimeAsync(IDLE_MS);
    expect(worker.terminated).toBe(true);
  });

  it('a worker failure reports its message, ends the worker and stops the session', () => {
    const seen: string[] = [];
    listenInBrowser('de', { onError: (m) => seen.push(`error:${m}`), onStopped: () => seen.push('stopped') });
    const worker = FakeWorker.made.at(-1)!;
    worker.fail('out of memory');
    expect(seen).toEqual(['error:out of memory', 'stopped']);
    expect(worker.terminated).toBe(true);
  });
});
