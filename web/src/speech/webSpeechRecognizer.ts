// The browser's own speech recognition (the Web Speech API) as a recogniser: it keeps
// listening until told to stop and turns the browser's error codes into sentences that say
// what to do next.
import { translate } from '../core/i18n';
import type { Availability, EngineInfo, InputDevice, Recognizer, RecognizerEvents } from './types';

export interface SpeechRecognitionLike {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
  onstart: ((e: unknown) => void) | null;
  onend: ((e: unknown) => void) | null;
  onerror: ((e: { error?: string; message?: string }) => void) | null;
  onresult: ((e: SpeechResultEvent) => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

export interface SpeechResultEvent {
  resultIndex: number;
  results: ArrayLike<{ isFinal: boolean; 0?: { transcript?: string } } & ArrayLike<{ transcript?: string }>>;
}

export type SpeechRecognitionConstructor = new () => SpeechRecognitionLike;

export interface WebSpeechOptions {
  language?: string;
  interimResults?: boolean;
  continuous?: boolean;
  maxAlternatives?: number;
}

/** What the recogniser reads of the browser; detected from the page when not given. */
export interface BrowserSpeechSupport {
  recognition: SpeechRecognitionConstructor | null;
  navigator?: Pick<Navigator, 'userAgent'> & {
    userAgentData?: { brands?: { brand: string }[] };
    mediaDevices?: Pick<MediaDevices, 'enumerateDevices'>;
  };
}

export function detectSpeechRecognition(): SpeechRecognitionConstructor | null {
  const g = globalThis as Record<string, unknown>;
  const c = g.SpeechRecognition ?? g.webkitSpeechRecognition;
  return typeof c === 'function' ? (c as SpeechRecognitionConstructor) : null;
}

export function detectBrowserSpeech(): BrowserSpeechSupport {
  return {
    recognition: detectSpeechRecognition(),
    navigator: typeof navigator === 'undefined' ? undefined : (navigator as BrowserSpeechSupport['navigator']),
  };
}

/** Chrome, Edge or Safari: the browsers whose own recognition works well enough to suggest. */
export function isChromeEdgeOrSafari(nav: BrowserSpeechSupport['navigator']): boolean {
  const brands = nav?.userAgentData?.brands;
  if (brands && brands.length > 0) return brands.some((b) => b.brand === 'Google Chrome' || b.brand === 'Microsoft Edge');
  const ua = nav?.userAgent ?? '';
  return /Safari\//.test(ua) && !/Chrome|Chromium|CriOS|FxiOS|Edg|OPR|Android/.test(ua);
}

export function otherEngineHint(nav: BrowserSpeechSupport['navigator']): string {
  return isChromeEdgeOrSafari(nav)
    ? translate('Choose On this device (Whisper) in Settings › Speech recognition, or try the Quorvel app.')
    : translate('Choose On this device (Whisper) in Settings › Speech recognition, or try Chrome, Edge, Safari or the Quorvel app.');
}

export function noSupportText(nav: BrowserSpeechSupport['navigator']): string {
  return `${translate("This browser can't recognize speech.")} ${otherEngineHint(nav)}`;
}

export function webSpeechErrorText(
  code: string | undefined,
  message: string | undefined,
  microphonePresent: boolean,
  nav: BrowserSpeechSupport['navigator'],
): string {
  switch (code) {
    case 'not-allowed':
      return translate('The browser blocked the microphone. Allow it for this site (in the address bar), then try again.');
    case 'service-not-allowed':
      return `${translate("This browser won't recognize speech here (in Safari, turn on Dictation in System Settings).")} ${otherEngineHint(nav)}`;
    case 'audio-capture':
      return microphonePresent
        ? `${translate("This browser couldn't listen to the microphone. Another app may be using it, or the browser can't recognize speech.")} ${otherEngineHint(nav)}`
        : translate('No microphone was found. Plug one in or turn it on, then try again.');
    case 'network':
      return translate(
        "This browser's speech recognition service couldn't be reached. Check the internet connection, or try the Quorvel app.",
      );
    case 'language-not-supported':
      return translate("This browser can't recognize speech in the chosen language. Choose another language, or try the Quorvel app.");
    default:
      if (message) return message;
      return translate('Speech recognition stopped ({code}).', [code || translate('unknown error')]);
  }
}

async function hasMicrophone(nav: BrowserSpeechSupport['navigator']): Promise<boolean> {
  try {
    const devices = await nav!.mediaDevices!.enumerateDevices();
    return devices.some((d) => d.kind === 'audioinput');
  } catch {
    return true;
  }
}

export class WebSpeechRecognizer implements Recognizer {
  readonly backend = 'web-speech';
  wanted = false;
  currentLanguage: string;
  recognition: SpeechRecognitionLike | null;
  private readonly events: RecognizerEvents;
  private readonly nav: BrowserSpeechSupport['navigator'];

  constructor(events: RecognizerEvents = {}, options: WebSpeechOptions = {}, support: BrowserSpeechSupport = detectBrowserSpeech()) {
    this.events = events;
    this.nav = support.navigator;
    this.currentLanguage = options.language ?? 'en-US';
    this.recognition = support.recognition ? new support.recognition() : null;
    const r = this.recognition;
    if (!r) return;
    r.lang = this.currentLanguage;
    r.continuous = options.continuous ?? true;
    r.interimResults = options.interimResults ?? true;
    r.maxAlternatives = options.maxAlternatives ?? 1;
    r.onstart = () => this.events.onStateChange?.('listening');
    r.onend = () => this.ended();
    r.onerror = (e) => this.failed(e);
    r.onresult = (e) => this.results(e);
  }

  async checkAvailability(): Promise<Availability> {
    return this.recognition
      ? { available: true, backend: 'web-speech' }
      : { available: false, backend: 'web-speech', reason: noSupportText(this.nav) };
  }
  async listEngines(): Promise<EngineInfo[]> {
    return [];
  }
  setEngine(): void {}
  async listInputDevices(): Promise<InputDevice[]> {
    return [];
  }
  setInputDevice(): void {}
  setHints(): void {}

  setLanguage(tag: string): void {
    this.currentLanguage = tag;
    if (this.recognition) this.recognition.lang = tag;
  }

  async start(): Promise<void> {
    if (!this.recognition) {
      const error = new Error(noSupportText(this.nav));
      this.events.onError?.(error);
      this.events.onStateChange?.('error');
      throw error;
    }
    this.events.onStateChange?.('starting');
    this.wanted = true;
    try {
      this.recognition.start();
    } catch (e) {
      this.wanted = false;
      this.events.onError?.(e as Error);
      this.events.onStateChange?.('error');
      throw e;
    }
  }

  async stop(): Promise<void> {
    if (!this.wanted || !this.recognition) return;
    this.wanted = false;
    this.events.onStateChange?.('stopping');
    try {
      this.recognition.stop();
    } catch {
      // The end event still comes, or the recognition was already over.
    }
  }

  dispose(): void {
    const r = this.recognition;
    if (!r) return;
    r.onstart = r.onend = r.onerror = r.onresult = null;
    try {
      r.abort();
    } catch {
      // Nothing more to stop.
    }
    this.recognition = null;
    this.wanted = false;
  }

  private ended(): void {
    if (this.wanted) {
      try {
        // Browsers end even continuous recognition now and then; keep listening.
        this.recognition?.start();
        return;
      } catch {
        // Fall through to idle.
      }
    }
    this.wanted = false;
    this.events.onStateChange?.('idle');
  }

  private failed(e: { error?: string; message?: string }): void {
    const code = e?.error;
    if (code === 'no-speech' || code === 'aborted') return;
    this.wanted = false;
    this.events.onStateChange?.('error');
    const report = (present: boolean) =>
      this.events.onError?.(new Error(webSpeechErrorText(code, e?.message, present, this.nav)));
    if (code === 'audio-capture') void hasMicrophone(this.nav).then(report);
    else report(true);
  }

  private results(e: SpeechResultEvent): void {
    let finalText = '';
    let interim = '';
    for (let i = e.resultIndex; i < e.results.length; i++) {
      const result = e.results[i]!;
      const text = result[0]?.transcript ?? '';
      if (result.isFinal) finalText += text;
      else interim += text;
    }
    if (interim.trim()) this.events.onPartial?.(interim.trim());
    if (finalText.trim()) this.events.onFinal?.(finalText.trim());
  }
}
