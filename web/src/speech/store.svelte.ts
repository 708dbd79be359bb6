// The speech store: one per screen that listens. It owns one recogniser, keeps its finals
// and the partial in progress, and holds the speech preferences (language, microphone,
// engine) that every screen shares.
import { untrack } from 'svelte';
import { appSettings } from '../core/settings.svelte';
import { interfaceLocale } from '../core/i18n';
import { inApp, isPhoneApp } from '../shell/platform';
import { setSettings } from '../core/settings.svelte';
import { BrowserRecognizer, browserEngines } from './browserRecognizer';
import { NativeRecognizer } from './nativeRecognizer';
import type { Availability, EngineInfo, InputDevice, Recognizer, RecognizerEvents, RecognizerState, SpeechHints } from './types';

export const languageKey = 'speech.language';
export const inputDeviceKey = 'speech.inputDevice';

export const speechLanguageTags: readonly string[] = [
  'ar-SA', 'ca-ES', 'cs-CZ', 'da-DK', 'de-AT', 'de-CH', 'de-DE', 'el-GR', 'en-AE', 'en-AU', 'en-CA', 'en-GB',
  'en-ID', 'en-IE', 'en-IN', 'en-NZ', 'en-PH', 'en-SA', 'en-SG', 'en-US', 'en-ZA', 'es-CL', 'es-CO', 'es-ES',
  'es-MX', 'es-US', 'fi-FI', 'fr-BE', 'fr-CA', 'fr-CH', 'fr-FR', 'he-IL', 'hi-IN', 'hr-HR', 'hu-HU', 'id-ID',
  'it-CH', 'it-IT', 'ja-JP', 'ko-KR', 'ms-MY', 'nb-NO', 'nl-BE', 'nl-NL', 'pl-PL', 'pt-BR', 'pt-PT', 'ro-RO',
  'ru-RU', 'sk-SK', 'sv-SE', 'th-TH', 'tr-TR', 'uk-UA', 'vi-VN', 'yue-CN', 'zh-CN', 'zh-HK', 'zh-TW',
];

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, value);
  } catch {
    // Private modes: the choice holds for this page only.
  }
}

/** The language when none is stored: the browser's first tag with a region, else its first. */
export function defaultSpeechLanguage(nav: Pick<Navigator, 'languages' | 'language'> | undefined = globalThis.navigator): string {
  if (!nav) return 'en-US';
  const list = nav.languages && nav.languages.length > 0 ? [...nav.languages] : nav.language ? [nav.language] : [];
  return list.find((t) => t.includes('-')) ?? list[0] ?? 'en-US';
}

export function storedSpeechLanguage(): string {
  return readKey(languageKey) ?? defaultSpeechLanguage();
}

/** The language's name in the interface language; the tag when the browser can't name it. */
export function languageName(tag: string): string {
  try {
    const locale = interfaceLocale();
    const names = new Intl.DisplayNames(locale ? [locale] : undefined, { type: 'language', languageDisplay: 'standard' });
    return names.of(tag) || tag;
  } catch {
    return tag;
  }
}

export function speechLanguageOptions(current: string): { tag: string; name: string }[] {
  const tags = speechLanguageTags.includes(current) ? speechLanguageTags : [...speechLanguageTags, current];
  return tags.map((tag) => ({ tag, name: languageName(tag) }));
}

/** The engines the Speech settings offer on this platform. */
export async function listSpeechEngines(): Promise<EngineInfo[]> {
  return inApp() ? new NativeRecognizer().listEngines() : browserEngines();
}

// The microphone choice, shared by every store of the window and followed across windows.
const microphone = $state({ id: readKey(inputDeviceKey) as string | null });

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key === inputDeviceKey || e.key === null) microphone.id = readKey(inputDeviceKey);
  });
}

function chosenMicrophone(): string | null {
  if (isPhoneApp()) return appSettings.microphoneDevice === '' ? null : appSettings.microphoneDevice;
  return microphone.id;
}

function chooseMicrophone(id: string | null): void {
  if (isPhoneApp()) {
    setSettings({ microphoneDevice: id ?? '' });
    return;
  }
  microphone.id = id;
  writeKey(inputDeviceKey, id);
}

export type RecognizerFactory = (events: RecognizerEvents, language: string) => Recognizer;

const platformRecognizer: RecognizerFactory = (events, language) =>
  inApp() ? new NativeRecognizer(events) : new BrowserRecognizer(events, { language, interimResults: true, continuous: true });

let makeRecognizer: RecognizerFactory = platformRecognizer;

/** Replaces the recogniser every new store makes (tests, scripted readings); null restores the platform's. */
export function setRecognizerFactory(factory: RecognizerFactory | null): void {
  makeRecognizer = factory ?? platformRecognizer;
}

export class SpeechStore {
  finals: string[] = $state([]);
  partial = $state('');
  lastError: string | null = $state(null);
  state: RecognizerState = $state('idle');
  language = $state('en-US');
  availability: Availability | null = $state(null);
  status: string | null = $state(null);
  engines: EngineInfo[] = $state([]);
  inputDevices: InputDevice[] = $state([]);

  private readonly recognizer: Recognizer;
  private hints: SpeechHints = { phrases: [] };
  private readonly stopWatch: () => void;
  private queue: Promise<void> = Promise.resolve();
  private disposed = false;

  constructor(language?: string) {
    this.language = language ?? storedSpeechLanguage();
    this.recognizer = makeRecognizer(
      {
        onStateChange: (s) => {
          if (!this.disposed) this.state = s;
        },
        onPartial: (text) => {
          if (!this.disposed) this.partial = text;
        },
        onFinal: (text) => {
          if (this.disposed) return;
          this.finals.push(text);
          this.partial = '';
        },
        onError: (e) => {
          if (!this.disposed) this.lastError = e.message;
        },
        onStatus: (text) => {
          if (!this.disposed) this.status = text;
        },
      },
      this.language,
    );
    void this.recognizer.listEngines().then((list) => {
      if (!this.disposed) this.engines = list;
    });
    this.stopWatch = $effect.root(() => {
      $effect(() => {
        const engine = appSettings.speechEngine;
        untrack(() => this.serial(() => this.useEngine(engine)));
      });
    });
  }

  get inputDevice(): string | null {
    return chosenMicrophone();
  }
  set inputDevice(id: string | null) {
    chooseMicrophone(id);
  }

  get isSupported(): boolean {
    return this.availability?.available ?? false;
  }
  get isActive(): boolean {
    return this.state === 'starting' || this.state === 'listening' || this.state === 'stopping';
  }
  get defaultMicOnly(): boolean {
    const chosen = this.engines.find((e) => e.id === appSettings.speechEngine) ?? this.engines[0];
    return chosen?.defaultMicOnly ?? false;
  }

  /** Runs one step after the ones before it, so the recogniser sees stop, then start. */
  private serial(step: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(step, step);
    return this.queue;
  }

  private async useEngine(engine: string | null): Promise<void> {
    if (this.disposed) return;
    const wasActive = this.isActive;
    if (wasActive) await this.stop();
    this.recognizer.setEngine(engine);
    await this.refreshInputDevices();
    await this.checkAvailability();
    if (wasActive) await this.listen();
  }

  async listen(): Promise<void> {
    this.lastError = null;
    await this.refreshInputDevices();
    if (!this.isSupported || this.disposed) return;
    this.recognizer.setLanguage(this.language);
    this.recognizer.setHints(this.hints);
    const chosen = this.inputDevice;
    this.recognizer.setInputDevice(chosen !== null && this.inputDevices.some((d) => d.id === chosen) ? chosen : null);
    try {
      await this.recognizer.start();
    } catch {
      // Reported through the events.
    }
  }

  async stop(): Promise<void> {
    try {
      await this.recognizer.stop();
    } catch (e) {
      this.lastError = e instanceof Error ? e.message : String(e);
    }
  }

  clear(): void {
    this.finals = [];
    this.partial = '';
  }

  setHints(hints: SpeechHints): void {
    this.hints = hints;
    if (this.isActive) this.recognizer.setHints(hints);
  }

  async checkAvailability(): Promise<void> {
    const verdict = await this.recognizer.checkAvailability(this.language);
    if (!this.disposed) this.availability = verdict;
  }

  async useLanguage(tag: string): Promise<void> {
    this.language = tag;
    writeKey(languageKey, tag);
    await this.checkAvailability();
  }

  useInputDevice(id: string | null): Promise<void> {
    if (id === this.inputDevice) return Promise.resolve();
    this.inputDevice = id;
    if (!this.isActive) return Promise.resolve();
    return this.serial(async () => {
      await this.stop();
      await this.listen();
    });
  }

  async refreshInputDevices(): Promise<void> {
    const next = await this.recognizer.listInputDevices();
    const now = this.inputDevices;
    const differs = next.length !== now.length || next.some((d, i) => d.id !== now[i]!.id || d.name !== now[i]!.name);
    if (differs && !this.disposed) this.inputDevices = next;
  }

  dispose(): void {
    this.stopWatch();
    this.disposed = true;
    this.recognizer.dispose();
  }
}
