// The web view's display capture: the user picks a screen or window in the system's picker,
// the recorder records its picture (cropped to a region where the engine can crop live).
import { translate } from '../../core/i18n';
import { mixAudioTracks, cropTrack, hasTrackProcessing, type Cropped } from './streams';
import { isWholeScreen, type Region } from './region';
import type { ChosenSource, ScreenMode } from './sources';
import { VideoRecorder, type RecordingResult } from '../recorder/recorders';
import { SCREEN_BITS, TIMESLICE_MS } from '../recorder/rules';
import type { PieceFilter } from '../recorder/fileSink';

export interface ScreenStart {
  region?: Region | null;
  systemAudio: boolean;
  microphone: boolean;
  micTrack?: MediaStreamTrack | null;
  dir: string;
  baseName: string;
  timesliceMs?: number;
  bitsPerSecond?: number;
  onProblem: (message: string) => void;
  onChunk?: (piece: Blob) => void;
  filter?: () => PieceFilter | null;
  /** Called just before the engine starts (for an early start with a countdown). */
  recorderReady?: (recorder: VideoRecorder) => void;
}

const CHOOSE_FIRST = 'Choose a screen or window first.';

export class DisplayCapture {
  private source: MediaStream | null = null;
  private crop: Cropped | null = null;
  private mix: { close: () => void } | null = null;
  recorder: VideoRecorder | null = null;
  onEnded: (() => void) | null = null;

  get recordedVideo(): MediaStreamTrack | null {
    return this.crop?.track ?? this.source?.getVideoTracks()[0] ?? null;
  }

  /** Asks the system's picker; null when the user cancelled. */
  async choose(mode: ScreenMode, systemAudio: boolean): Promise<ChosenSource | null> {
    this.release();
    const surface = mode === 'window' ? 'window' : mode === 'tab' ? 'browser' : 'monitor';
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia({
        video: { displaySurface: surface, frameRate: { ideal: 30 } },
        audio: systemAudio,
        selfBrowserSurface: 'exclude',
        surfaceSwitching: 'include',
        systemAudio: systemAudio ? 'include' : 'exclude',
        monitorTypeSurfaces: 'include',
      } as DisplayMediaStreamOptions);
    } catch (e) {
      if ((e as { name?: string } | null)?.name === 'NotAllowedError') return null;
      throw e;
    }
    this.source = stream;
    const track = stream.getVideoTracks()[0];
    track?.addEventListener('ended', () => this.onEnded?.());
    const s = track?.getSettings() ?? {};
    return { preview: stream, snapshotUrl: null, label: track?.label || 'Screen', width: s.width ?? 0, height: s.height ?? 0 };
  }

  async snapshot(): Promise<string> {
    const track = this.source?.getVideoTracks()[0];
    if (!track) throw new Error(translate(CHOOSE_FIRST));
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = new MediaStream([track]);
    await video.play();
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    canvas.getContext('2d')!.drawImage(video, 0, 0);
    video.srcObject = null;
    return canvas.toDataURL('image/jpeg', 0.8);
  }

  /**
   * Records the source. Where the engine can't crop live (no per-frame track processing), a
   * region is recorded whole and cropped when the file is finished.
   */
  async start(o: ScreenStart): Promise<void> {
    const source = this.source;
    const video = source?.getVideoTracks()[0];
    if (!source || !video) throw new Error(translate(CHOOSE_FIRST));
    const live = hasTrackProcessing();
    const region = isWholeScreen(o.region) ? null : o.region!;
    const settings = video.getSettings();
    this.crop = live ? cropTrack(video, region) : cropTrack(video, null);
    const tracks = [this.crop.track];
    if (o.systemAudio) tracks.push(...source.getAudioTracks());
    if (o.microphone && o.micTrack) tracks.push(o.micTrack);
    const mixed = mixAudioTracks(new MediaStream(tracks));
    this.mix = mixed;
    const recorder = new VideoRecorder({
      stream: mixed.stream,
      timesliceMs: o.timesliceMs ?? TIMESLICE_MS,
      bitsPerSecond: o.bitsPerSecond ?? SCREEN_BITS,
      libraryDir: o.dir,
      baseName: o.baseName,
      onProblem: o.onProblem,
      onChunk: o.onChunk,
      filter: o.filter,
      cropAfter: !live && region ? { region, width: settings.width ?? 0, height: settings.height ?? 0 } : null,
    });
    this.recorder = recorder;
    o.recorderReady?.(recorder);
    await recorder.start();
  }

  async stop(): Promise<{ path: string; durationMs: number }> {
    const recorder = this.recorder;
    if (!recorder) throw new Error(translate('Not recording.'));
    try {
      const result: RecordingResult = await recorder.stop();
      if (!result.filePath) throw new Error(translate("The recording wasn't saved."));
      return { path: result.filePath, durationMs: result.durationMs };
    } finally {
      this.recorder = null;
      this.crop?.stop();
      this.crop = null;
      this.mix?.close();
      this.mix = null;
      this.release();
    }
  }

  release(): void {
    this.source?.getTracks().forEach((t) => t.stop());
    this.source = null;
  }
}
