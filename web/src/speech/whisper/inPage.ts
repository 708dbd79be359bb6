// The in-page whisper module: its two workers (live and file), each ending three minutes after
// it last became idle and at once on a worker error, live sessions and file transcription.
import { translate, translatable } from '../../core/i18n';
import type { Transcript, TranscribeOptions } from '../transcripts/types';
import type { FromWorker, ToWorker } from './messages';
import { MODEL_CACHE, modelFileUrl, whisperModel, type WhisperModel } from './model';

export { whisperModel, MODELS_BASE } from './model';

export const IDLE_MS = 180_000;
const STOPPED_UNEXPECTEDLY = translatable('Whisper stopped unexpectedly.');
const CANCELLED = translatable('Transcription was cancelled.');

type Slot = { worker: Worker | null; timer: ReturnType<typeof setTimeout> | null };
const live: Slot = { worker: null, timer: null };
const file: Slot = { worker: null, timer: null };

/** Makes the worker; tests replace it. */
let makeWorker = (): Worker => new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'whisper' });

export function setWhisperWorkerFactory(factory: () => Worker): void {
  makeWorker = factory;
}

function acquire(slot: Slot): Worker {
  if (slot.timer) clearTimeout(slot.timer);
  slot.timer = null;
  slot.worker ??= makeWorker();
  return slot.worker;
}

function end(slot: Slot, worker: Worker): void {
  if (slot.worker !== worker) return;
  if (slot.timer) clearTimeout(slot.timer);
  slot.timer = null;
  slot.worker = null;
  worker.terminate();
}

function idleLater(slot: Slot, worker: Worker): void {
  if (slot.worker !== worker) return;
  if (slot.timer) clearTimeout(slot.timer);
  slot.timer = setTimeout(() => end(slot, worker), IDLE_MS);
}

function post(worker: Worker, msg: ToWorker, transfer: Transferable[] = []): void {
  worker.postMessage(msg, transfer);
}

export interface ListenCallbacks {
  onModel?(loaded: number, total: number): void;
  onListening?(): void;
  onPartial?(text: string): void;
  onFinal?(text: string): void;
  onPass?(ms: number, seconds: number): void;
  onError?(message: string): void;
  onStopped?(): void;
}

export interface ListenHandle {
  audio(samples: Float32Array, rate: number): void;
  stop(): void;
}

let sessionCounter = 0;
let activeSessions = 0;

export function listenInBrowser(language: string, callbacks: ListenCallbacks, model: WhisperModel = whisperModel): ListenHandle {
  const worker = acquire(live);
  const id = ++sessionCounter;
  activeSessions++;
  let ended = false;
  let stopped = false;

  const finish = () => {
    if (ended) return;
    ended = true;
    worker.removeEventListener('message', onMessage);
    worker.removeEventListener('error', onError);
    activeSessions--;
    if (activeSessions === 0) idleLater(live, worker);
    callbacks.onStopped?.();
  };
  const onMessage = (e: MessageEvent<FromWorker>) => {
    const msg = e.data;
    if (msg.type !== 'live' || msg.id !== id) return;
    const ev = msg.event;
    switch (ev.type) {
      case 'model':
        return callbacks.onModel?.(ev.loaded, ev.total);
      case 'listening':
        return callbacks.onListening?.();
      case 'partial':
        return callbacks.onPartial?.(ev.text);
      case 'final':
        return callbacks.onFinal?.(ev.text);
      case 'pass':
        return callbacks.onPass?.(ev.ms, ev.seconds);
      case 'error':
        return callbacks.onError?.(ev.message);
      case 'stopped':
        return finish();
    }
  };
  const onError = (e: ErrorEvent) => {
    callbacks.onError?.(e.message || translate(STOPPED_UNEXPECTEDLY));
    end(live, worker);
    finish();
  };
  worker.addEventListener('message', onMessage);
  worker.addEventListener('error', onError);
  post(worker, { type: 'listen', id, model, language });

  return {
    audio(samples, rate) {
      if (stopped || ended) return;
      post(worker, { type: 'audio', id, samples, rate }, [samples.buffer]);
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (!ended) post(worker, { type: 'stop', id });
    },
  };
}

let queue: Promise<unknown> = Promise.resolve();

/** Transcribes a media file in the file worker; one transcription at a time, in call order. */
export function transcribeInBrowser(blob: Blob, options: TranscribeOptions = {}, model: WhisperModel = whisperModel): Promise<Transcript> {
  const run = queue.then(() => transcribeNow(blob, options, model));
  queue = run.catch(() => {});
  return run;
}

function cancelled(): Error {
  const e = new Error(translate(CANCELLED));
  e.name = 'AbortError';
  return e;
}

function transcribeNow(blob: Blob, { onProgress, signal }: TranscribeOptions, model: WhisperModel): Promise<Transcript> {
  if (signal?.aborted) return Promise.reject(cancelled());
  const worker = acquire(file);
  onProgress?.({ step: 'decoding', fraction: null });
  return new Promise<Transcript>((resolve, reject) => {
    const settle = (done: () => void) => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      signal?.removeEventListener('abort', onAbort);
      idleLater(file, worker);
      done();
    };
    const onMessage = (e: MessageEvent<FromWorker>) => {
      const msg = e.data;
      switch (msg.type) {
        case 'decoding':
          return onProgress?.({ step: 'decoding', fraction: msg.fraction });
        case 'model':
          return onProgress?.({ step: 'downloading model', fraction: msg.total === 0 ? null : msg.loaded / msg.total, totalBytes: msg.total });
        case 'progress':
          return onProgress?.({ step: 'transcribing', fraction: msg.fraction });
        case 'done':
          return settle(() => resolve(msg.transcript));
        case 'error':
          return settle(() => reject(new Error(msg.message)));
      }
    };
    const onError = (e: ErrorEvent) => {
      end(file, worker);
      settle(() => reject(new Error(e.message || translate(STOPPED_UNEXPECTEDLY))));
    };
    const onAbort = () => {
      end(file, worker);
      settle(() => reject(cancelled()));
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    signal?.addEventListener('abort', onAbort);
    post(worker, { type: 'transcribe', file: blob, model, language: null });
  });
}

/** Whether the model's files are in the browser's cache already; never rejects. */
export async function isWhisperModelCached(model: WhisperModel = whisperModel): Promise<boolean> {
  try {
    if (typeof caches === 'undefined') return false;
    const cache = await caches.open(MODEL_CACHE);
    const probe = await cache.match(modelFileUrl(location.origin, model, 'config.json'));
    if (!probe) return false;
    const keys = await cache.keys();
    const prefix = modelFileUrl(location.origin, model, 'onnx/');
    return keys.some((k) => k.url.startsWith(prefix));
  } catch {
    return false;
  }
}
