// The whisper worker: loads the model once, runs live sessions (the segmenter's passes over
// the audio the page sends) and transcribes files in 30 s windows. The texts it sends are
// English: the worker has no translation table.
/// <reference lib="webworker" />
import { env, AutoProcessor, Tensor, WhisperForConditionalGeneration } from '@huggingface/transformers';
import ortMjs from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url';
import ortWasm from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url';
import type { Transcript, TranscriptSegment } from '../transcripts/types';
import { cleanRecognizedText } from './cleanup';
import { decodeToMono16k } from './decode';
import type { FromWorker, LiveEvent, ToWorker } from './messages';
import { MODELS_BASE, MODEL_CACHE, downloadProgress, revisionFetch, type LibraryProgress, type WhisperModel } from './model';
import { SampleChunks, SincResampler } from './resampler';
import { onnxThreads } from './threads';
import { SAMPLE_RATE, Segmenter } from './segmenter';
import { FRAME_SAMPLES, MAX_WINDOW_TOKENS, WINDOW_FRAMES, round2, tokensToSegments, windowAdvance, type TimedToken } from './windows';

const scope = self as unknown as DedicatedWorkerGlobalScope;

env.remoteHost = new URL(MODELS_BASE, scope.location.origin).href;
env.allowLocalModels = false;
env.useWasmCache = false;
env.cacheKey = MODEL_CACHE;
const onnx = env.backends.onnx as { wasm?: { wasmPaths?: unknown; numThreads?: number } };
if (onnx.wasm) {
  onnx.wasm.wasmPaths = { mjs: new URL(ortMjs, scope.location.href).href, wasm: new URL(ortWasm, scope.location.href).href };
  onnx.wasm.numThreads = onnxThreads(scope.navigator.hardwareConcurrency, scope.crossOriginIsolated);
}

type Processor = Awaited<ReturnType<typeof AutoProcessor.from_pretrained>>;
type Model = Awaited<ReturnType<typeof WhisperForConditionalGeneration.from_pretrained>>;
interface Loaded {
  model: Model;
  processor: Processor;
  tokenizer: NonNullable<Processor['tokenizer']>;
  config: Record<string, any>;
}

let loading: Promise<Loaded> | null = null;
let pinned: WhisperModel | null = null;

env.fetch = revisionFetch(env.fetch, scope.location.origin, () => pinned);

/** Loads once per worker; a failed load is forgotten so the next request tries again. */
function loadWhisperModel(descriptor: WhisperModel, onProgress: (loaded: number, total: number) => void): Promise<Loaded> {
  loading ??= (async () => {
    pinned = descriptor;
    const progress_callback = downloadProgress(descriptor, onProgress) as (p: unknown) => void;
    const [model, processor] = await Promise.all([
      WhisperForConditionalGeneration.from_pretrained(descriptor.id, {
        device: 'wasm',
        dtype: descriptor.dtype as never,
        revision: descriptor.revision,
        progress_callback,
      }),
      AutoProcessor.from_pretrained(descriptor.id, { revision: descriptor.revision, progress_callback }),
    ]);
    const tokenizer = processor.tokenizer;
    if (!tokenizer) throw new Error('The speech model has no tokenizer.');
    await dropForeignCacheEntries();
    return { model, processor, tokenizer, config: model.generation_config as Record<string, any> };
  })();
  loading.catch(() => (loading = null));
  return loading;
}

async function dropForeignCacheEntries(): Promise<void> {
  try {
    const cache = await caches.open(MODEL_CACHE);
    for (const key of await cache.keys()) {
      if (new URL(key.url).origin !== scope.location.origin) await cache.delete(key);
    }
  } catch {
    // The cache is an optimisation; a failure here changes nothing else.
  }
}

async function features(loaded: Loaded, samples: Float32Array): Promise<Tensor> {
  const out = (await (loaded.processor as any)(samples)) as { input_features: Tensor };
  return out.input_features;
}

function languageTokens(loaded: Loaded): [string, number][] {
  return Object.entries((loaded.config.lang_to_id ?? {}) as Record<string, number>);
}

// The encoder's output for a window, where the language is found first: generating with it
// spares a second run of the encoder, a window's costliest part. Answers nothing where the
// library doesn't offer it; both then run the encoder themselves.
async function encode(loaded: Loaded, input: Tensor): Promise<Tensor | undefined> {
  const model = loaded.model as any;
  if (typeof model._prepare_encoder_decoder_kwargs_for_generation !== 'function') return undefined;
  const prepared = await model._prepare_encoder_decoder_kwargs_for_generation({
    inputs_tensor: input,
    model_inputs: { input_features: input },
    model_input_name: 'input_features',
    generation_config: { guidance_scale: null },
  });
  return prepared?.encoder_outputs instanceof Tensor ? prepared.encoder_outputs : undefined;
}

/** The language whose token the model finds likeliest after the start token, and the encoder's output. */
async function detectLanguage(loaded: Loaded, input: Tensor): Promise<{ language: string; encoded?: Tensor }> {
  const tokens = languageTokens(loaded);
  if (!loaded.config.is_multilingual || tokens.length === 0) return { language: 'en' };
  const encoded = await encode(loaded, input);
  const start = BigInt(loaded.config.decoder_start_token_id);
  const out = await (loaded.model as any)({
    input_features: input,
    decoder_input_ids: new Tensor('int64', [start], [1, 1]),
    ...(encoded ? { encoder_outputs: encoded } : {}),
  });
  const logits = out.logits.data as Float32Array;
  const vocab = out.logits.dims.at(-1) as number;
  const row = logits.length - vocab;
  let best = tokens[0];
  for (const t of tokens) if (logits[row + t[1]] > logits[row + best[1]]) best = t;
  return { language: best[0].slice(2, -2), encoded };
}

function languageOptions(loaded: Loaded, language: string): Record<string, string> {
  return loaded.config.is_multilingual ? { language, task: 'transcribe' } : {};
}

function sequenceOf(output: any): number[] {
  const seq = output.sequences ?? output;
  return Array.from(seq.data as BigInt64Array, Number);
}

// --- Live sessions ---

interface ListenSession {
  id: number;
  language: string;
  segmenter: Segmenter;
  resampler: SincResampler | null;
  pending: SampleChunks;
  ready: boolean;
  stopping: boolean;
  wake: (() => void) | null;
}

const sessions = new Map<number, ListenSession>();

function send(msg: FromWorker): void {
  scope.postMessage(msg);
}

function liveEvent(id: number, event: LiveEvent): void {
  send({ type: 'live', id, event });
}

async function livePass(loaded: Loaded, session: ListenSession, samples: Float32Array): Promise<string> {
  const started = performance.now();
  const input = await features(loaded, samples);
  let language = session.language;
  let encoded: Tensor | undefined;
  if (loaded.config.is_multilingual && !(`<|${language}|>` in (loaded.config.lang_to_id ?? {}))) {
    ({ language, encoded } = await detectLanguage(loaded, input));
  }
  const output = await (loaded.model as any).generate({
    inputs: input,
    ...(encoded ? { encoder_outputs: encoded } : {}),
    ...languageOptions(loaded, language),
    return_timestamps: false,
    max_new_tokens: Math.floor((samples.length / SAMPLE_RATE) * 5) + 10,
  });
  const raw = loaded.tokenizer.decode(sequenceOf(output), { skip_special_tokens: true });
  liveEvent(session.id, { type: 'pass', ms: Math.round(performance.now() - started), seconds: samples.length / SAMPLE_RATE });
  return cleanRecognizedText(raw);
}

async function runSession(session: ListenSession, model: WhisperModel): Promise<void> {
  const loaded = await loadWhisperModel(model, (loaded, total) => liveEvent(session.id, { type: 'model', loaded, total }));
  if (session.stopping) return;
  session.ready = true;
  liveEvent(session.id, { type: 'listening' });
  const recognize = (samples: Float32Array) => livePass(loaded, session, samples);
  const sink = {
    partial: (text: string) => liveEvent(session.id, { type: 'partial', text }),
    final: (text: string) => liveEvent(session.id, { type: 'final', text }),
  };
  let next = performance.now();
  while (!session.stopping) {
    const wait = next - performance.now();
    if (wait > 0) {
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, wait);
        session.wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      session.wake = null;
      if (session.stopping) break;
    }
    const start = performance.now();
    await session.segmenter.tick(session.pending.take(), recognize, sink);
    next = start + Math.max(150, 1.5 * (performance.now() - start));
  }
  await session.segmenter.tick(session.pending.take(), recognize, sink);
  await session.segmenter.flush(recognize, sink);
}

function listen(msg: Extract<ToWorker, { type: 'listen' }>): void {
  for (const other of sessions.values()) {
    other.stopping = true;
    other.wake?.();
  }
  const session: ListenSession = {
    id: msg.id,
    language: msg.language,
    segmenter: new Segmenter(),
    resampler: null,
    pending: new SampleChunks(),
    ready: false,
    stopping: false,
    wake: null,
  };
  sessions.set(msg.id, session);
  runSession(session, msg.model)
    .catch((e) => liveEvent(session.id, { type: 'error', message: messageOf(e) }))
    .finally(() => {
      sessions.delete(session.id);
      liveEvent(session.id, { type: 'stopped' });
    });
}

function audio(msg: Extract<ToWorker, { type: 'audio' }>): void {
  const session = sessions.get(msg.id);
  if (!session || !session.ready || session.stopping) return;
  if (!session.resampler || session.resampler.rate !== msg.rate) session.resampler = new SincResampler(msg.rate);
  const out = session.resampler.push(msg.samples);
  session.pending.add(out);
}

function stop(msg: Extract<ToWorker, { type: 'stop' }>): void {
  const session = sessions.get(msg.id);
  if (!session) return;
  session.stopping = true;
  session.wake?.();
}

// --- Files ---

async function transcribeInWorker(msg: Extract<ToWorker, { type: 'transcribe' }>): Promise<Transcript> {
  const samples = await decodeToMono16k(msg.file, (fraction) => send({ type: 'decoding', fraction }));
  const loaded = await loadWhisperModel(msg.model, (loaded, total) => send({ type: 'model', loaded, total }));
  const timestampBegin = Number(loaded.config.no_timestamps_token_id) + 1;
  const eos = loaded.config.eos_token_id;
  const endOfText = Number(Array.isArray(eos) ? eos[0] : eos);
  const text = { timestampBegin, endOfText, decode: (ids: number[]) => loaded.tokenizer.decode(ids) };
  send({ type: 'progress', fraction: 0 });
  const frames = Math.ceil(samples.length / FRAME_SAMPLES);
  let language = msg.language;
  const segments: TranscriptSegment[] = [];
  for (let w = 0; w < frames; ) {
    const t = Math.min(WINDOW_FRAMES, frames - w);
    const input = await features(loaded, samples.subarray(w * FRAME_SAMPLES, (w + WINDOW_FRAMES) * FRAME_SAMPLES));
    let encoded: Tensor | undefined;
    if (language === null) ({ language, encoded } = await detectLanguage(loaded, input));
    const output = await (loaded.model as any).generate({
      inputs: input,
      ...(encoded ? { encoder_outputs: encoded } : {}),
      ...languageOptions(loaded, language),
      return_timestamps: true,
      return_token_timestamps: true,
      num_frames: Math.ceil(t / 2),
      max_new_tokens: MAX_WINDOW_TOKENS,
    });
    const ids = sequenceOf(output);
    const times = Array.from(output.token_timestamps.data as Float32Array);
    const first = ids.findIndex((id) => id >= timestampBegin);
    let tokens = first < 0 ? [] : ids.slice(first);
    let tokenTimes = first < 0 ? [] : times.slice(first);
    if (tokens.at(-1) === endOfText) {
      tokens = tokens.slice(0, -1);
      tokenTimes = tokenTimes.slice(0, -1);
    }
    const { advance, keep } = windowAdvance(tokens, t, timestampBegin);
    const base = (w * FRAME_SAMPLES) / SAMPLE_RATE;
    const timed: TimedToken[] = tokens.slice(0, keep).map((id, k) => ({ id, time: round2(base + tokenTimes[k]) }));
    segments.push(...tokensToSegments(timed, base, text));
    w += advance;
    send({ type: 'progress', fraction: Math.min(1, w / frames) });
  }
  return { language: language ?? 'en', duration: round2(samples.length / SAMPLE_RATE), segments };
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

scope.addEventListener('message', (e: MessageEvent<ToWorker>) => {
  const msg = e.data;
  switch (msg.type) {
    case 'listen':
      return listen(msg);
    case 'audio':
      return audio(msg);
    case 'stop':
      return stop(msg);
    case 'transcribe':
      transcribeInWorker(msg).then(
        (transcript) => send({ type: 'done', transcript }),
        (err) => send({ type: 'error', message: messageOf(err) }),
      );
  }
});
