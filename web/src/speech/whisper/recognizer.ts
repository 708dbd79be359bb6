// Whisper inside the page as a recogniser: the microphone through the audio worklet
// "quorvel-mic-capture", 100 ms blocks to the live worker, its events to the screen.
import { translate, translatable } from '../../core/i18n';
import { errorOf, type Availability, type EngineInfo, type InputDevice, type Recognizer, type RecognizerEvents } from '../types';
import type { ListenHandle } from './inPage';
import { megabytes, toWhisperLanguage, whisperModel } from './model';

export const WORKLET_NAME = 'quorvel-mic-capture';
/** The worklet's script, one of the application's own files. */
export const WORKLET_URL = '/worklets/quorvel-mic-capture.js';

const LOADING = translatable('Loading the speech model…');

type InPage = typeof import('./inPage');
let loadModule: () => Promise<InPage> = () => import('./inPage');

/** Replaces the in-page module (tests). */
export function setInPageModule(load: () => Promise<InPage>): void {
  loadModule = load;
}

export interface WhisperSupport {
  webAssembly: boolean;
  workers: boolean;
  audioWorklet: boolean;
  microphone: boolean;
}

export function detectWhisperSupport(): WhisperSupport {
  const g = globalThis as Record<string, any>;
  return {
    webAssembly: typeof g.WebAssembly === 'object' && g.WebAssembly !== null,
    workers: typeof g.Worker === 'function',
    audioWorklet: typeof g.AudioWorkletNode === 'function',
    microphone: typeof g.navigator?.mediaDevices?.getUserMedia === 'function',
  };
}

export function canRunWhisper(s: WhisperSupport = detectWhisperSupport()): boolean {
  return s.webAssembly && s.workers && s.audioWorklet && s.microphone;
}

/** The sentence for a microphone that couldn't be opened. */
export function microphoneErrorText(error: unknown): string {
  const name = (error as { name?: string } | null)?.name;
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return translate('The browser blocked the microphone. Allow it for this site (in the address bar), then try again.');
    case 'NotFoundError':
    case 'OverconstrainedError':
      return translate('No microphone was found. Plug one in or turn it on, then try again.');
    case 'NotReadableError':
      return translate("The microphone couldn't be opened. Another app may be using it.");
    default:
      return errorOf(error).message;
  }
}

/** The status line of a model download at `loaded` of `total` bytes. */
export function modelStatus(loaded: number, total: number): string {
  const p = total === 0 ? 0 : Math.floor((loaded / total) * 100);
  if (p >= 100) return translate(LOADING);
  if (total === 0) return translate('Downloading the speech model (once)… {percent}%', [p]);
  return translate('Downloading the speech model, {size} MB (once)… {percent}%', [megabytes(total), p]);
}

interface Session {
  stream: MediaStream;
  context: AudioContext;
  node: AudioWorkletNode;
  handle: ListenHandle;
  heard: boolean;
  byUser: boolean;
}

export class WebWhisperRecognizer implements Recognizer {
  readonly backend = 'web-whisper';
  private language = 'en-US';
  private device: string | null = null;
  private session: Session | null = null;
  private starting = false;
  private generation = 0;

  constructor(
    private readonly events: RecognizerEvents = {},
    private readonly support: () => WhisperSupport = detectWhisperSupport,
  ) {}

  async checkAvailability(): Promise<Availability> {
    if (canRunWhisper(this.support())) return { available: true, backend: 'whisper' };
    return {
      available: false,
      backend: 'whisper',
      reason: translate("This browser can't run speech recognition on this device. Try another browser, or the Quorvel app."),
    };
  }
  async listEngines(): Promise<EngineInfo[]> {
    return [];
  }
  setEngine(): void {}
  setHints(): void {}
  setLanguage(tag: string): void {
    this.language = tag;
  }
  setInputDevice(id: string | null): void {
    this.device = id;
  }
  async listInputDevices(): Promise<InputDevice[]> {
    try {
      const all = await navigator.mediaDevices.enumerateDevices();
      return all
        .filter((d) => d.kind === 'audioinput' && d.label !== '' && d.deviceId !== '' && d.deviceId !== 'default' && d.deviceId !== 'communications')
        .map((d) => ({ id: d.deviceId, name: d.label }));
    } catch {
      return [];
    }
  }

  async start(): Promise<void> {
    if (this.session) return;
    const generation = ++this.generation;
    this.starting = true;
    this.events.onStateChange?.('starting');
    const inPage = await loadModule();
    const cached = await inPage.isWhisperModelCached();
    if (generation !== this.generation) return;
    this.events.onStatus?.(
      cached ? translate(LOADING) : translate('Downloading the speech model, {size} MB (once)…', [megabytes(whisperModel.bytes)]),
    );
    let stream: MediaStream | null = null;
    let context: AudioContext | null = null;
    let node: AudioWorkletNode;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: this.device ? { deviceId: { exact: this.device } } : true });
      if (generation !== this.generation) throw new Error('superseded');
      context = new AudioContext();
      await context.audioWorklet.addModule(WORKLET_URL);
      await context.resume().catch(() => {});
      if (generation !== this.generation) throw new Error('superseded');
      node = new AudioWorkletNode(context, WORKLET_NAME, { numberOfInputs: 1, numberOfOutputs: 0 });
      context.createMediaStreamSource(stream).connect(node);
    } catch (e) {
      for (const track of stream?.getTracks() ?? []) track.stop();
      void context?.close().catch(() => {});
      if (generation !== this.generation) return;
      this.starting = false;
      const error = new Error(microphoneErrorText(e));
      this.events.onStatus?.(null);
      this.events.onError?.(error);
      this.events.onStateChange?.('error');
      throw error;
    }

    const rate = context.sampleRate;
    const session: Session = { stream, context, node, heard: false, byUser: false, handle: null as unknown as ListenHandle };
    session.handle = inPage.listenInBrowser(toWhisperLanguage(this.language), {
      onModel: (loaded, total) => this.events.onStatus?.(modelStatus(loaded, total)),
      onListening: () => {
        session.heard = true;
        this.events.onStatus?.(null);
        this.events.onStateChange?.('listening');
      },
      // After Stop only the last pass's final counts: a partial from a pass already running would
      // flash up just before it.
      onPartial: (text) => {
        if (!session.byUser) this.events.onPartial?.(text);
      },
      onFinal: (text) => this.events.onFinal?.(text),
      onPass: (ms, seconds) => performance.mark('whisper-pass', { detail: { ms, seconds } }),
      onError: (message) => this.events.onError?.(new Error(message)),
      onStopped: () => {
        if (this.session === session) this.close(session);
        this.events.onStatus?.(null);
        this.events.onStateChange?.(session.heard || session.byUser ? 'idle' : 'error');
      },
    });
    node.port.onmessage = (e: MessageEvent<Float32Array>) => session.handle.audio(e.data, rate);
    this.starting = false;
    this.session = session;
  }

  private close(session: Session): void {
    if (this.session === session) this.session = null;
    session.node.port.onmessage = null;
    session.node.disconnect();
    for (const track of session.stream.getTracks()) track.stop();
    void session.context.close().catch(() => {});
  }

  async stop(): Promise<void> {
    this.generation++;
    const session = this.session;
    if (!session) {
      if (this.starting) {
        this.starting = false;
        this.events.onStatus?.(null);
        this.events.onStateChange?.('idle');
      }
      return;
    }
    this.events.onStateChange?.('stopping');
    this.close(session);
    session.byUser = true;
    session.handle.stop();
  }

  dispose(): void {
    void this.stop();
  }
}

/** The in-page engine as the browser recogniser registers it. */
export const inPageWhisperEngine = {
  supported: () => canRunWhisper(),
  create: (events: RecognizerEvents, options: { language?: string }) => {
    const r = new WebWhisperRecognizer(events);
    if (options.language) r.setLanguage(options.language);
    return r;
  },
};

/** The settings' help text for the browser's engines. */
export function inPageEngineHelpText(): string {
  return translate(
    "Used by voice follow and dictation. Whisper runs on this device, so what you say stays here. It downloads a {size} speech model the first time. Your browser's own speech recognition may send what you say to its maker's servers (Chrome sends it to Google).",
    [`${megabytes(whisperModel.bytes)} MB`],
  );
}
