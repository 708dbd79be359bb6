// The baseline of the in-page transcription figure: transformers.js run directly on samples,
// window by window, with the generation options the app's worker uses and nothing else.
/// <reference lib="webworker" />
import { env, AutoProcessor, WhisperForConditionalGeneration } from '@huggingface/transformers';

const scope = self as unknown as DedicatedWorkerGlobalScope;
let loaded: Promise<[unknown, unknown]> | undefined;

scope.onmessage = async (e: MessageEvent<{ samples: Float32Array; id: string; revision: string; dtype: Record<string, string>; wasm: { mjs: string; wasm: string } }>) => {
  const { samples, id, revision, dtype, wasm } = e.data;
  env.remoteHost = new URL('/models/', scope.location.origin).href;
  env.allowLocalModels = false;
  env.useWasmCache = false;
  (env.backends.onnx as any).wasm.wasmPaths = wasm;
  (env.backends.onnx as any).wasm.numThreads = 1;
  // Loaded once: a session per round would hold a model's memory per round.
  loaded ??= Promise.all([
    WhisperForConditionalGeneration.from_pretrained(id, { device: 'wasm', dtype: dtype as never, revision }),
    AutoProcessor.from_pretrained(id, { revision }),
  ]);
  const [model, processor] = await loaded;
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
  scope.postMessage(performance.now() - started);
};
