// The transcript of one recording as a screen shows it: read from its sidecar, made on demand
// with progress, stopped or forgotten. Stale reads and late results of abandoned runs are
// dropped by three checks: the read counter, the path and the running controller.
import { library, type LibraryBackend } from '../../library/backend';
import {
  FILLERS_SUFFIX,
  TRANSCRIPT_SUFFIX,
  readTranscriptSidecar,
  transcribeKeepingFillers,
  transcribeRecording,
} from './pipeline';
import type { Transcript, TranscriptProgress } from './types';

export interface RunningTranscription {
  progress: TranscriptProgress;
  controller: AbortController;
}

export class TranscriptStore {
  readonly keepFillers: boolean;
  path = $state('');
  /** undefined before the first read; null when there is none (or only an outdated one). */
  transcript = $state<Transcript | null | undefined>(undefined);
  outdated = $state(false);
  transcribing = $state<RunningTranscription | null>(null);
  error = $state<string | null>(null);
  private reads = 0;
  private readonly lib: () => LibraryBackend;

  constructor(options: { keepFillers?: boolean; lib?: () => LibraryBackend } = {}) {
    this.keepFillers = options.keepFillers ?? false;
    this.lib = options.lib ?? library;
  }

  private reset(path: string): void {
    this.transcribing?.controller.abort();
    this.transcribing = null;
    this.path = path;
    this.transcript = undefined;
    this.outdated = false;
    this.error = null;
  }

  async load(path: string): Promise<void> {
    if (path !== this.path) this.reset(path);
    const read = ++this.reads;
    const suffix = this.keepFillers ? FILLERS_SUFFIX : TRANSCRIPT_SUFFIX;
    const found = await readTranscriptSidecar(path + suffix, this.lib()).catch(() => null);
    if (read !== this.reads || path !== this.path || this.transcribing) return;
    this.outdated = this.keepFillers && found !== null && found.timing !== 'speech';
    this.transcript = this.outdated ? null : found;
  }

  async transcribe(): Promise<void> {
    if (this.transcribing || this.path === '') return;
    const path = this.path;
    const controller = new AbortController();
    this.transcribing = { progress: { step: 'decoding', fraction: null }, controller };
    this.error = null;
    const options = {
      signal: controller.signal,
      onProgress: (progress: TranscriptProgress) => {
        if (this.transcribing?.controller === controller) this.transcribing = { progress, controller };
      },
    };
    try {
      const result = this.keepFillers
        ? await transcribeKeepingFillers(path, options, this.lib())
        : await transcribeRecording(path, options, this.lib());
      if (path === this.path && !controller.signal.aborted) {
        this.transcript = result;
        this.outdated = false;
      }
    } catch (e) {
      if (!controller.signal.aborted) this.error = e instanceof Error ? e.message : String(e);
    } finally {
      if (this.transcribing?.controller === controller) this.transcribing = null;
    }
  }

  stop(): void {
    this.transcribing?.controller.abort();
  }

  forget(): void {
    this.reset('');
  }
}
