// The in-page whisper model: which one, where its files come from, and how its download
// progress and the speech language are put for the worker.

export interface WhisperModel {
  id: string;
  revision: string;
  dtype: Record<string, string>;
  /** The download's size in bytes. */
  bytes: number;
}

export const whisperModel: WhisperModel = {
  id: 'onnx-community/whisper-base_timestamped',
  revision: '608c49e61301901684bc36cac8f74b95ff6b5a8e',
  dtype: { encoder_model: 'fp32', decoder_model_merged: 'q8' },
  bytes: 138_934_000,
};

/** The page's own origin serves the model files below this path. */
export const MODELS_BASE = '/models/';
export const MODEL_CACHE = 'transformers-cache';

/** A size in whole megabytes, as the texts show it. */
export function megabytes(bytes: number): number {
  return Math.round(bytes / 1_000_000);
}

const languageAliases: Record<string, string> = { nb: 'no', yue: 'zh', cmn: 'zh', fil: 'tl', jv: 'jw', iw: 'he', in: 'id', ji: 'yi' };

/** The whisper code of a language tag; a code whisper lacks stays, and the worker detects. */
export function toWhisperLanguage(tag: string): string {
  const primary = (tag.split(/[-_]/)[0] || 'en').toLowerCase();
  return languageAliases[primary] ?? primary;
}

/** A file's URL in the model repository. */
export function modelFileUrl(origin: string, model: WhisperModel, file: string): string {
  return `${origin}${MODELS_BASE}${model.id}/resolve/${model.revision}/${file}`;
}

export interface LibraryProgress {
  status: string;
  file?: string;
  loaded?: number;
  total?: number;
}

/**
 * Folds the library's per-file progress reports into one (loaded, total) report. Nothing is
 * reported until some file's download has begun, so a model taken from the cache says nothing.
 */
export function downloadProgress(model: WhisperModel, report: (loaded: number, total: number) => void) {
  const files = new Map<string, { loaded: number; total: number }>();
  let started = false;
  return (p: LibraryProgress) => {
    if (p.status === 'download') started = true;
    if (!started || p.status !== 'progress' || !p.file) return;
    files.set(p.file, { loaded: Number(p.loaded) || 0, total: Number(p.total) || 0 });
    let loaded = 0;
    let total = 0;
    for (const f of files.values()) {
      loaded += f.loaded;
      total += f.total;
    }
    report(loaded, Math.max(total, model.bytes));
  };
}

/**
 * The library's fetch for a worker at `origin`. The library looks for a tokenizer's files at the
 * "main" revision whatever revision it was given; the models base serves the pinned revision
 * only, so such requests are sent there.
 */
export function revisionFetch<F extends (input: any, init?: any) => Promise<unknown>>(libraryFetch: F, origin: string, pinned: () => WhisperModel | null): F {
  return ((input: RequestInfo | URL, init?: RequestInit) => {
    const model = pinned();
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const main = model ? new URL(`${MODELS_BASE}${model.id}/resolve/main/`, origin).href : null;
    if (model && main && url.startsWith(main)) {
      return libraryFetch(new URL(`${MODELS_BASE}${model.id}/resolve/${model.revision}/`, origin).href + url.slice(main.length), init);
    }
    return libraryFetch(input, init);
  }) as F;
}
