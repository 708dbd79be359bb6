// The recogniser of an ordinary browser: one of the browser's engines, picked by id: the
// browser's own speech recognition, and whisper inside the page where the browser can run it.
import { translate } from '../core/i18n';
import {
  WebSpeechRecognizer,
  detectBrowserSpeech,
  type BrowserSpeechSupport,
  type WebSpeechOptions,
} from './webSpeechRecognizer';
import type { Availability, EngineInfo, InputDevice, Recognizer, RecognizerEvents, SpeechHints } from './types';
import { inPageWhisperEngine } from './whisper/recognizer';

export type InPageEngine = {
  /** Whether this browser can run it (WebAssembly, workers, audio worklets, capture). */
  supported(): boolean;
  create(events: RecognizerEvents, options: WebSpeechOptions): Recognizer;
};

let inPageWhisper: InPageEngine | null = inPageWhisperEngine;

/** Registers the in-page whisper engine. */
export function setInPageWhisper(engine: InPageEngine | null): void {
  inPageWhisper = engine;
}

/** The engines this browser offers, in order. */
export function browserEngines(support: BrowserSpeechSupport = detectBrowserSpeech()): EngineInfo[] {
  const list: EngineInfo[] = [];
  if (support.recognition) list.push({ id: 'web-speech', name: translate("Your browser's speech recognition") });
  if (inPageWhisper?.supported()) list.push({ id: 'whisper', name: translate('On this device (Whisper)') });
  return list;
}

export class BrowserRecognizer implements Recognizer {
  private language: string;
  private readonly engines: EngineInfo[];
  private readonly events: RecognizerEvents;
  private readonly options: WebSpeechOptions;
  private readonly support: BrowserSpeechSupport;
  private webSpeech: Recognizer | null = null;
  private whisper: Recognizer | null = null;
  private current: Recognizer;

  constructor(events: RecognizerEvents = {}, options: WebSpeechOptions = {}, support: BrowserSpeechSupport = detectBrowserSpeech()) {
    this.events = events;
    this.options = options;
    this.support = support;
    this.language = options.language ?? 'en-US';
    this.engines = browserEngines(support);
    this.current = this.pick(null);
  }

  get backend(): string {
    return this.current.backend;
  }

  private pick(id: string | null): Recognizer {
    const entry = this.engines.find((e) => e.id === id) ?? this.engines[0];
    if (entry?.id === 'whisper' && inPageWhisper) {
      this.whisper ??= inPageWhisper.create(this.events, { ...this.options, language: this.language });
      return this.whisper;
    }
    this.webSpeech ??= new WebSpeechRecognizer(this.events, { ...this.options, language: this.language }, this.support);
    return this.webSpeech;
  }

  setEngine(id: string | null): void {
    this.current = this.pick(id);
    this.current.setLanguage(this.language);
  }
  setLanguage(tag: string): void {
    this.language = tag;
    this.current.setLanguage(tag);
  }
  async listEngines(): Promise<EngineInfo[]> {
    return [...this.engines];
  }
  checkAvailability(tag: string): Promise<Availability> {
    return this.current.checkAvailability(tag);
  }
  start(): Promise<void> {
    return this.current.start();
  }
  stop(): Promise<void> {
    return this.current.stop();
  }
  listInputDevices(): Promise<InputDevice[]> {
    return this.current.listInputDevices();
  }
  setInputDevice(id: string | null): void {
    this.current.setInputDevice(id);
  }
  setHints(hints: SpeechHints): void {
    this.current.setHints(hints);
  }
  dispose(): void {
    this.webSpeech?.dispose();
    this.whisper?.dispose();
  }
}
