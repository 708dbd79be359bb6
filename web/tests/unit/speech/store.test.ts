// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Recognizer, RecognizerEvents } from '../../../src/speech/types';

type Mod = typeof import('../../../src/speech/store.svelte');

/** A recogniser that states what the store asked of it. */
class FakeRecognizer implements Recognizer {
  backend = 'fake';
  calls: string[] = [];
  devices = [
    { id: 'usb', name: 'USB microphone' },
    { id: 'built-in', name: 'Built-in' },
  ];
  available = true;
  constructor(readonly events: RecognizerEvents) {}
  setLanguage(tag: string) {
    this.calls.push(`language ${tag}`);
  }
  setEngine(id: string | null) {
    this.calls.push(`engine ${id}`);
  }
  async listEngines() {
    return [{ id: 'whisper', name: 'Whisper' }];
  }
  setInputDevice(id: string | null) {
    this.calls.push(`device ${id}`);
  }
  async listInputDevices() {
    return this.devices;
  }
  setHints(h: { phrases: string[] }) {
    this.calls.push(`hints ${h.phrases.join(',')}`);
  }
  async checkAvailability() {
    return { available: this.available, backend: 'fake', reason: this.available ? undefined : 'No engine.' };
  }
  async start() {
    this.calls.push('start');
    this.events.onStateChange?.('starting');
    this.events.onStateChange?.('listening');
  }
  async stop() {
    this.calls.push('stop');
    this.events.onStateChange?.('stopping');
    this.events.onStateChange?.('idle');
  }
  dispose() {
    this.calls.push('dispose');
  }
}

async function load(): Promise<{ mod: Mod; settings: typeof import('../../../src/core/settings.svelte'); made: FakeRecognizer[] }> {
  vi.resetModules();
  const mod = await import('../../../src/speech/store.svelte');
  const settings = await import('../../../src/core/settings.svelte');
  const made: FakeRecognizer[] = [];
  mod.setRecognizerFactory((events) => {
    const r = new FakeRecognizer(events);
    made.push(r);
    return r;
  });
  return { mod, settings, made };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

afterEach(() => localStorage.clear());

describe('speech preferences', () => {
  it('picks the language from the browser when none is stored', async () => {
    const { mod } = await load();
    expect(mod.defaultSpeechLanguage({ languages: ['fr', 'de-CH'], language: 'fr' })).toBe('de-CH');
    expect(mod.defaultSpeechLanguage({ languages: ['fr'], language: 'fr' })).toBe('fr');
    expect(mod.defaultSpeechLanguage({ languages: [], language: '' })).toBe('en-US');
    expect(mod.defaultSpeechLanguage({ languages: [], language: 'pt-BR' })).toBe('pt-BR');
    expect(mod.defaultSpeechLanguage(undefined)).toBe('en-US');
    localStorage.setItem('speech.language', 'nl-BE');
    expect(mod.storedSpeechLanguage()).toBe('nl-BE');
  }, 30_000);

  it('lists the languages with the current one last when it is not among them', async () => {
    const { mod } = await load();
    const eo = mod.speechLanguageOptions('eo');
    expect(eo).toHaveLength(60);
    expect(eo.at(-1)!.tag).toBe('eo');
    expect(mod.speechLanguageOptions('de-DE')).toHaveLength(59);
    expect(mod.speechLanguageOptions('de-DE')[0]).toEqual({ tag: 'ar-SA', name: mod.languageName('ar-SA') });
    expect(mod.languageName('not a tag!')).toBe('not a tag!');
  });
});

describe('SpeechStore', () => {
  it('starts with the chosen microphone only while it is listed, and keeps the choice', async () => {
    localStorage.setItem('speech.inputDevice', 'gone');
    const { mod, settings, made } = await load();
    const store = new mod.SpeechStore('en-GB');
    await settle();
    expect(store.isSupported).toBe(true);
    expect(store.engines).toEqual([{ id: 'whisper', name: 'Whisper' }]);
    store.setHints({ phrases: ['Ada'] });
    await store.listen();
    expect(made[0]!.calls.slice(-4)).toEqual(['language en-GB', 'hints Ada', 'device null', 'start']);
    expect(store.inputDevice).toBe('gone');
    expect(store.state).toBe('listening');

    // Choosing another microphone while listening stops and listens again with it.
    await store.useInputDevice('usb');
    expect(made[0]!.calls.slice(-5)).toEqual(['stop', 'language en-GB', 'hints Ada', 'device usb', 'start']);
    expect(localStorage.getItem('speech.inputDevice')).toBe('usb');
    expect(settings.appSettings.microphoneDevice).toBe('');
    const other = new mod.SpeechStore();
    expect(other.inputDevice).toBe('usb');
    store.dispose();
    other.dispose();
  }, 30_000);

  it('keeps finals and the partial, and clears them', async () => {
    const { mod, made } = await load();
    const store = new mod.SpeechStore();
    made[0]!.events.onPartial!('hel');
    made[0]!.events.onFinal!('hello');
    made[0]!.events.onPartial!('wor');
    made[0]!.events.onError!(new Error('Oops.'));
    expect(store.finals).toEqual(['hello']);
    expect(store.partial).toBe('wor');
    expect(store.lastError).toBe('Oops.');
    store.clear();
    expect(store.finals).toEqual([]);
    expect(store.partial).toBe('');
    store.dispose();
    expect(made[0]!.calls.at(-1)).toBe('dispose');
  });

  it('does not start when speech is unavailable', async () => {
    const { mod, made } = await load();
    const store = new mod.SpeechStore();
    made[0]!.available = false;
    await settle();
    await store.checkAvailability();
    await store.listen();
    expect(made[0]!.calls).not.toContain('start');
    expect(store.availability?.reason).toBe('No engine.');
    store.dispose();
  });

  it('restarts with the new engine when the setting changes while listening', async () => {
    const { mod, settings, made } = await load();
    const store = new mod.SpeechStore();
    await settle();
    await store.listen();
    made[0]!.calls.length = 0;
    settings.setSettings({ speechEngine: 'windows' });
    await settle();
    expect(made[0]!.calls.filter((c) => !c.startsWith('language') && !c.startsWith('hints') && !c.startsWith('device'))).toEqual([
      'stop',
      'engine windows',
      'start',
    ]);
    expect(store.state).toBe('listening');
    store.dispose();
  });

  it('follows a microphone chosen in another window', async () => {
    const { mod } = await load();
    const store = new mod.SpeechStore();
    localStorage.setItem('speech.inputDevice', 'built-in');
    window.dispatchEvent(new StorageEvent('storage', { key: 'speech.inputDevice' }));
    expect(store.inputDevice).toBe('built-in');
    store.dispose();
  });
});
