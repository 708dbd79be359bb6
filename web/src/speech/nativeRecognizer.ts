// The recogniser inside the desktop application: the native speech plugin's commands, and
// the messages of a start's channel turned into recogniser events.
import { Channel, invoke } from '../host';
import { translate } from '../core/i18n';
import { errorOf, type Availability, type EngineInfo, type InputDevice, type Recognizer, type RecognizerEvents, type SpeechHints } from './types';

type SpeechEvent =
  | { type: 'state'; state: 'starting' | 'listening' | 'idle' }
  | { type: 'partial'; text: string }
  | { type: 'final'; text: string }
  | { type: 'error'; message: string }
  | { type: 'modelProgress'; downloadedBytes: number; totalBytes: number };

/** The status line of a model download: the percentage, or loading once it is all there. */
export function modelProgressText(downloaded: number, total: number): string {
  const p = total === 0 ? 0 : Math.floor((downloaded / total) * 100);
  return p >= 100 ? translate('Loading speech model…') : translate('Downloading speech model… {percent}%', [p]);
}

export class NativeRecognizer implements Recognizer {
  readonly backend = 'native';
  language = 'en-US';
  inputDevice: string | null = null;
  engine: string | null = null;
  channel: Channel<SpeechEvent> | null = null;
  running = false;
  private readonly events: RecognizerEvents;

  constructor(events: RecognizerEvents = {}) {
    this.events = events;
  }

  setLanguage(tag: string): void {
    this.language = tag;
  }
  setEngine(id: string | null): void {
    this.engine = id;
  }
  setInputDevice(id: string | null): void {
    this.inputDevice = id;
  }

  async listEngines(): Promise<EngineInfo[]> {
    try {
      const list = await invoke<EngineInfo[]>('plugin:speech|engines');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  async listInputDevices(): Promise<InputDevice[]> {
    try {
      const list = await invoke<InputDevice[]>('plugin:speech|input_devices', { engine: this.engine });
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  async checkAvailability(tag: string): Promise<Availability> {
    try {
      return await invoke<Availability>('plugin:speech|is_available', { language: tag, engine: this.engine });
    } catch (e) {
      return { available: false, backend: 'none', reason: errorOf(e).message };
    }
  }

  setHints(hints: SpeechHints): void {
    invoke('plugin:speech|set_hints', { hints }).catch(() => {});
  }

  async start(): Promise<void> {
    const channel = new Channel<SpeechEvent>();
    channel.onmessage = (msg) => {
      if (this.channel === channel) this.handle(msg);
    };
    this.channel?.close();
    this.channel = channel;
    this.running = true;
    this.events.onStateChange?.('starting');
    try {
      await invoke('plugin:speech|start', {
        language: this.language,
        engine: this.engine,
        device: this.inputDevice,
        onEvent: channel,
      });
    } catch (e) {
      const error = errorOf(e);
      this.running = false;
      this.events.onStatus?.(null);
      this.events.onError?.(error);
      this.events.onStateChange?.('error');
      throw error;
    }
  }

  async stop(): Promise<void> {
    if (!this.running) return;
    this.events.onStateChange?.('stopping');
    await invoke('plugin:speech|stop');
  }

  dispose(): void {
    this.stop().catch(() => {});
  }

  private handle(msg: SpeechEvent): void {
    switch (msg?.type) {
      case 'state':
        if (msg.state === 'idle') this.running = false;
        if (msg.state !== 'starting') this.events.onStatus?.(null);
        this.events.onStateChange?.(msg.state);
        break;
      case 'partial':
        this.events.onPartial?.(msg.text);
        break;
      case 'final':
        this.events.onFinal?.(msg.text);
        break;
      case 'error':
        this.events.onError?.(new Error(msg.message));
        break;
      case 'modelProgress':
        this.events.onStatus?.(modelProgressText(Number(msg.downloadedBytes) || 0, Number(msg.totalBytes) || 0));
        break;
      default:
        break;
    }
  }
}
