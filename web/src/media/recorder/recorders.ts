// Recording a stream into a library file with the page's MediaRecorder, one piece at a time.
// On Linux WebKit the engine starts late and drops its last second at stop: it is started early
// and kept running past Stop, and the file is trimmed to what the user recorded afterwards.
import { translate } from '../../core/i18n';
import { libraryStore } from '../../library/store.svelte';
import { library } from '../../library/backend';
import { clearRecordingPending, markRecordingPending } from '../../library/pending';
import { folderForKind } from '../../library/paths';
import { finalizeRecording } from '../finalize';
import { FileSink, type PieceFilter, type SinkDeps } from './fileSink';
import { FragmentClock } from './fragmentClock';
import { remuxRecording, type TrimFacts } from './remux';
import {
  AUDIO_TYPES,
  extensionFor,
  isLinuxWebKit,
  isoName,
  pickType,
  STOP_TAIL_MAX_MS,
  STOP_TAIL_MS,
  TIMESLICE_MS,
  videoTypes,
  type Remux,
} from './rules';
import type { Region } from '../capture/region';

export interface RecorderOptions {
  stream: MediaStream;
  mimeType?: string;
  timesliceMs?: number;
  libraryDir: string;
  baseName?: string;
  fileName?: string;
  onProblem: (message: string) => void;
  onChunk?: (piece: Blob) => void;
  /** Crop the finished file to this region of a W × H picture (recorded whole). */
  cropAfter?: { region: Region; width: number; height: number } | null;
  /** Test seams. */
  deps?: Partial<SinkDeps>;
  userAgent?: string;
  filter?: () => PieceFilter | null;
}

export interface RecordingResult {
  mimeType: string;
  fileName: string;
  sizeBytes: number;
  durationMs: number;
  filePath: string;
}

export const NO_DATA_MS = 3_000;
/**
 * How much longer than that an engine may take to bring its first piece: WebKit's warms up
 * its encoders for seconds on a busy machine, while one that can't record brings nothing ever.
 */
export const NO_DATA_WAIT_MS = 8_000;
export const noDataText = () =>
  translate('The recording stopped because nothing was recorded in its first 3 seconds. This system may be missing what it needs to record video.');

function defaultDeps(): SinkDeps {
  return {
    openWriter: (folder, name) => libraryStore.openWriter(folder, name),
    freeSpace: () => libraryStore.freeSpace(),
    markPending: markRecordingPending,
    clearPending: clearRecordingPending,
    finalize: (path) => finalizeRecording(path),
    remove: (path) => library().remove(path),
  };
}

// The recording's own times as performance marks (what it counts from, Stop, and where they
// fall in the file), for whoever measures the recorder from outside.
function mark(name: string, startTime: number, detail?: unknown): void {
  try {
    performance.mark(name, { startTime, detail });
  } catch {
    // Marks are only a report.
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

abstract class MediaRecording {
  state: 'idle' | 'recording' | 'stopping' = 'idle';
  readonly type: string;
  readonly fileName: string;
  protected readonly folder: string;
  protected recorder: MediaRecorder | null = null;
  protected sink: FileSink | null = null;
  protected pieces: Promise<void> = Promise.resolve();
  protected startedAt = 0;
  protected from = 0;
  private noData: ReturnType<typeof setTimeout> | undefined;
  private gotData = false;
  private readonly webkit: boolean;
  private readonly deps: SinkDeps;
  private remux: Remux | null = null;
  private clock: FragmentClock | null = null;

  constructor(
    protected readonly o: RecorderOptions,
    kind: 'video' | 'audio',
    private readonly bits: number,
  ) {
    if (typeof MediaRecorder === 'undefined') throw new Error(translate('MediaRecorder is not available in this environment.'));
    const ua = o.userAgent ?? navigator.userAgent;
    this.webkit = isLinuxWebKit(ua);
    const settings = o.stream.getVideoTracks()[0]?.getSettings() ?? {};
    const candidates = kind === 'video' ? videoTypes(ua, settings.width, settings.height) : AUDIO_TYPES;
    const type = pickType(candidates, (t) => MediaRecorder.isTypeSupported(t), o.mimeType);
    if (!type) throw new Error(translate('No supported MediaRecorder mimeType found on this device.'));
    this.type = type;
    this.fileName = o.fileName ?? `${o.baseName || isoName(kind === 'video' ? 'recording' : 'audio')}.${extensionFor(type)}`;
    this.folder = folderForKind(kind, o.libraryDir);
    const base = defaultDeps();
    this.deps = { ...base, ...o.deps, finalize: (path) => this.finalize(path, o.deps?.finalize ?? base.finalize) };
  }

  /** True where the file is trimmed after the stop (the engine runs early and late). */
  get trims(): boolean {
    return this.webkit;
  }

  get filePath(): string | null {
    return this.sink?.path ?? null;
  }

  get sizeBytes(): number {
    return this.sink?.bytes ?? 0;
  }

  /** Opens the file and starts the engine. */
  async start(): Promise<void> {
    if (this.state !== 'idle') return;
    const sink = new FileSink(this.folder, this.fileName, this.o.onProblem, { ...this.deps, filter: this.webkit ? (this.o.filter?.() ?? null) : null });
    await sink.open();
    this.sink = sink;
    const recorder = new MediaRecorder(this.o.stream, this.recorderOptions());
    // Where the file is trimmed, its fragments tell when its first frame was captured.
    const clock = (this.clock = this.webkit ? new FragmentClock() : null);
    recorder.ondataavailable = (e) => {
      if (!e.data || e.data.size === 0) return;
      this.gotData = true;
      const arrivedAt = performance.now();
      this.o.onChunk?.(e.data);
      const blob = e.data;
      this.pieces = this.pieces.then(async () => {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        clock?.push(bytes, arrivedAt);
        sink.push(bytes);
      });
    };
    this.recorder = recorder;
    this.startedAt = performance.now();
    this.markFrom(this.startedAt);
    this.state = 'recording';
    recorder.start(this.o.timesliceMs ?? TIMESLICE_MS);
    this.watchForNoData();
  }

  // Where the engine can silently record nothing (Linux WebKit without its media parts), a
  // recording whose first seconds bring no bytes stops. They count from where the recording
  // counts from, so an engine started early (and slow to warm up on a busy machine) isn't
  // judged before the user's recording has begun. Elsewhere a still screen may send no frame
  // for a while.
  private watchForNoData(): void {
    clearTimeout(this.noData);
    if (!this.webkit || this.state !== 'recording' || this.gotData) return;
    const due = this.from + NO_DATA_MS + (this.o.timesliceMs ?? TIMESLICE_MS) + NO_DATA_WAIT_MS;
    this.noData = setTimeout(() => {
      if (this.state === 'recording' && !this.gotData) this.o.onProblem(noDataText());
    }, Math.max(0, due - performance.now()));
  }

  /** Marks when the recording counts from (the countdown's end, after an early start). */
  markFrom(at = performance.now()): void {
    this.from = at;
    mark('recording-from', at);
    this.watchForNoData();
  }

  private recorderOptions(): MediaRecorderOptions {
    return this instanceof AudioRecorder
      ? { mimeType: this.type, audioBitsPerSecond: this.bits }
      : { mimeType: this.type, videoBitsPerSecond: this.bits };
  }

  // Keeps the engine running past Stop until every track has delivered its media up to Stop,
  // at least STOP_TAIL_MS, at most STOP_TAIL_MAX_MS (just the least where nothing is timed).
  private async tail(stoppedAt: number): Promise<void> {
    await sleep(STOP_TAIL_MS);
    const clock = this.clock;
    while (clock?.timed && !clock.caughtUp(stoppedAt) && performance.now() - stoppedAt < STOP_TAIL_MAX_MS) await sleep(100);
  }

  protected abstract notRecording(): string;
  protected abstract failedText(e: unknown): string;

  /** Stops, writes the rest and finalises; answers what was saved. */
  async stop(): Promise<RecordingResult> {
    const recorder = this.recorder;
    const sink = this.sink;
    if (this.state !== 'recording' || !recorder || !sink) throw new Error(this.notRecording());
    this.state = 'stopping';
    clearTimeout(this.noData);
    const stoppedAt = performance.now();
    mark('recording-stop', stoppedAt);
    try {
      await new Promise<void>((resolve, reject) => {
        if (recorder.state === 'inactive') return resolve();
        recorder.onstop = () => resolve();
        recorder.onerror = (e) => reject(new Error(this.failedText(e)));
        if (this.webkit) {
          recorder.requestData();
          void this.tail(stoppedAt).then(() => {
            if (recorder.state !== 'inactive') recorder.stop();
          });
        } else {
          recorder.stop();
        }
      });
    } catch (e) {
      this.state = 'idle';
      await this.pieces;
      await sink.finish().catch(() => {});
      throw e;
    }
    await this.pieces;
    const durationMs = Math.max(0, stoppedAt - this.from);
    if (this.webkit) this.remux = { crop: this.o.cropAfter ?? null };
    const clock = this.clock;
    const facts = { startedAt: this.startedAt, stoppedAt, fromMedia: clock?.mediaAt(this.from) ?? null, stopMedia: clock?.mediaAt(stoppedAt) ?? null };
    this.trimFacts = facts;
    if (clock) mark('recording-media', stoppedAt, { from: facts.fromMedia, stop: facts.stopMedia });
    this.state = 'idle';
    if (sink.bytes === 0) {
      await sink.abandon();
      await this.deps.remove(sink.path!).catch(() => {});
      throw new Error(noDataText());
    }
    const path = await sink.finish();
    return { mimeType: this.type, fileName: path.split('/').pop()!, sizeBytes: sink.bytes, durationMs, filePath: path };
  }

  /** Stops and removes the file (a recording started early whose countdown was cancelled). */
  async discard(): Promise<void> {
    clearTimeout(this.noData);
    const recorder = this.recorder;
    const sink = this.sink;
    this.state = 'idle';
    if (recorder && recorder.state !== 'inactive') {
      await new Promise<void>((resolve) => {
        recorder.onstop = () => resolve();
        recorder.stop();
      });
    }
    await this.pieces;
    if (!sink?.path) return;
    await sink.abandon();
    await this.deps.remove(sink.path).catch(() => {});
  }

  private trimFacts: TrimFacts | null = null;

  private async finalize(path: string, plain: (path: string) => Promise<void>): Promise<void> {
    await plain(path);
    const wanted = this.remux;
    if (!wanted || !this.trimFacts) return;
    await remuxRecording(path, this.trimFacts, wanted.crop ?? null, this instanceof AudioRecorder ? 'audio' : 'video');
  }
}

export class VideoRecorder extends MediaRecording {
  constructor(o: RecorderOptions & { bitsPerSecond: number }) {
    super(o, 'video', o.bitsPerSecond);
  }
  protected notRecording() {
    return translate('Recorder is not recording.');
  }
  protected failedText(e: unknown) {
    const inner = (e as { error?: { message?: string } } | null)?.error?.message;
    return inner || translate('MediaRecorder error');
  }
}

export class AudioRecorder extends MediaRecording {
  constructor(o: RecorderOptions & { audioBitsPerSecond: number }) {
    super(o, 'audio', o.audioBitsPerSecond);
  }
  get isRecording(): boolean {
    return this.state === 'recording';
  }
  protected notRecording() {
    return translate('AudioRecorder is not running.');
  }
  protected failedText() {
    return translate('Audio recording failed.');
  }
}
