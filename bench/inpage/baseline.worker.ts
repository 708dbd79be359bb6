// The baseline of the in-page transcription figure: transformers.js run directly on samples,
// window by window, with the generation options the app's worker uses and nothing else.
/// <reference lib="webworker" />
import { env, AutoProcessor, WhisperForConditionalGeneration } from '@huggingface/transformers';
import { revisionFetch, type WhisperModel } from '../../web/src/speech/whisper/model';
import { onnxThreads } from '../../web/src/speech/whisper/threads';

const scope = self as unknown as DedicatedWorkerGlobalScope;
let loaded: Promise<[unknown, unknown]> | undefined;
let pinned: WhisperModel | null = null;
// Served as the app's worker is: the model's files at its pinned revision only.
env.fetch = revisionFetch(env.fetch, scope.location.origin, () => pinned);

scope.onmessage = async (e: MessageEvent<{ samples: Float32Array; id: string; revision: string; dtype: Record<string, string>; wasm: { mjs: string; wasm: string }; verbose?: boolean }>) => {
  const { samples, id, revision, dtype, wasm, verbose } = e.data;
  env.remoteHost = new URL('/models/', scope.location.origin).href;
  env.allowLocalModels = false;
  env.useWasmCache = false;
  pinned ??= { id, revision, dtype, bytes: 0 };
  (env.backends.onnx as any).wasm.wasmPaths = wasm;
  (env.backends.onnx as any).wasm.numThreads = onnxThreads(scope.navigator.hardwareConcurrency, scope.crossOriginIsolated);
  // Loaded once: a session per round would hold a model's memory per round.
  loaded ??= Promise.all([
    WhisperForConditionalGeneration.from_pretrained(id, { device: 'wasm', dtype: dtype as never, revision }),
    AutoProcessor.from_pretrained(id, { revision }),
  ]);
  if (verbose) console.log('baseline: loading');
  const [model, processor] = await loaded;
  if (verbose) console.log('baseline: loaded');
  const started = performance.now();
  const frames = Math.ceil(samples.length / 160);
  for (let w = 0; w < frames; w += 3_000) {
    const t = Math.min(3_000, frames - w);
    const { input_features } = await (processor as any)(samples.subarray(w * 160, (w + 3_000) * 160));
    await (model as any).generate({
      inputs: input_features,
      language: 'en',
      task: 'transcribe',
      return_timestamps: true,
      return_token_timestamps: true,
      num_frames: Math.ceil(t / 2),
      max_new_tokens: 440,
    });
  }
  if (verbose) console.log('baseline: done');
  scope.postMessage(performance.now() - started);
};
