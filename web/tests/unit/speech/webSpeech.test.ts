import { describe, expect, it } from 'vitest';
import {
  WebSpeechRecognizer,
  otherEngineHint,
  webSpeechErrorText,
  type BrowserSpeechSupport,
  type SpeechRecognitionLike,
} from '../../../src/speech/webSpeechRecognizer';
import { BrowserRecognizer, browserEngines } from '../../../src/speech/browserRecognizer';

const chrome = { userAgent: 'Mozilla/5.0 Chrome/120', userAgentData: { brands: [{ brand: 'Google Chrome' }] } };
const firefox = { userAgent: 'Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0' };
const safari = { userAgent: 'Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15' };
const shortHint = 'Choose On this device (Whisper) in Settings › Speech recognition, or try the Quorvel app.';
const longHint = 'Choose On this device (Whisper) in Settings › Speech recognition, or try Chrome, Edge, Safari or the Quorvel app.';

class FakeRecognition implements SpeechRecognitionLike {
  static last: FakeRecognition;
  lang = '';
  continuous = false;
  interimResults = false;
  maxAlternatives = 0;
  onstart: SpeechRecognitionLike['onstart'] = null;
  onend: SpeechRecognitionLike['onend'] = null;
  onerror: SpeechRecognitionLike['onerror'] = null;
  onresult: SpeechRecognitionLike['onresult'] = null;
  starts = 0;
  stops = 0;
  aborts = 0;
  failStart: Error | null = null;
  constructor() {
    FakeRecognition.last = this;
  }
  start() {
    this.starts++;
    if (this.failStart) throw this.failStart;
  }
  stop() {
    this.stops++;
  }
  abort() {
    this.aborts++;
  }
}

function make(nav: BrowserSpeechSupport['navigator'] = chrome, withRecognition = true) {
  const log: [string, unknown][] = [];
  const r = new WebSpeechRecognizer(
    {
      onStateChange: (s) => log.push(['state', s]),
      onPartial: (t) => log.push(['partial', t]),
      onFinal: (t) => log.push(['final', t]),
      onError: (e) => log.push(['error', e.message]),
    },
    { language: 'de-DE' },
    { recognition: withRecognition ? FakeRecognition : null, navigator: nav },
  );
  return { r, log, rec: withRecognition ? FakeRecognition.last : null };
}

const result = (transcript: string, isFinal: boolean) => Object.assign([{ transcript }], { isFinal });

describe('WebSpeechRecognizer', () => {
  it('names the other engine by browser', () => {
    expect(otherEngineHint(chrome)).toBe(shortHint);
    expect(otherEngineHint(safari)).toBe(shortHint);
    expect(otherEngineHint(firefox)).toBe(longHint);
    expect(otherEngineHint({ userAgent: safari.userAgent, userAgentData: { brands: [{ brand: 'Chromium' }] } })).toBe(longHint);
  });

  it('without browser support: unavailable, and start fails with the same text', async () => {
    const { r, log } = make(firefox, false);
    const reason = "This browser can't recognize speech. " + longHint;
    expect(await r.checkAvailability()).toEqual({ available: false, backend: 'web-speech', reason });
    await expect(r.start()).rejects.toThrow(reason);
    expect(log).toEqual([
      ['error', reason],
      ['state', 'error'],
    ]);
  });

  it('configures the recognition and keeps listening across the browser ending it', async () => {
    const { r, log, rec } = make();
    expect(rec).toMatchObject({ lang: 'de-DE', continuous: true, interimResults: true, maxAlternatives: 1 });
    await r.start();
    rec!.onstart!({});
    rec!.onerror!({ error: 'no-speech' });
    rec!.onend!({});
    expect(rec!.starts).toBe(2);
    expect(log).toEqual([
      ['state', 'starting'],
      ['state', 'listening'],
    ]);
    r.setLanguage('fr-FR');
    expect(rec!.lang).toBe('fr-FR');
    await r.stop();
    await r.stop();
    rec!.onend!({});
    expect(log.slice(2)).toEqual([
      ['state', 'stopping'],
      ['state', 'idle'],
    ]);
    expect(rec!.stops).toBe(1);
  });

  it('sends the interim text, then the final text, both trimmed', async () => {
    const { r, log, rec } = make();
    await r.start();
    rec!.onresult!({ resultIndex: 1, results: [result('skip', true), result('Hello ', true), result('there ', false)] });
    expect(log.slice(1)).toEqual([
      ['partial', 'there'],
      ['final', 'Hello'],
    ]);
  });

  it('reports browser errors as sentences', async () => {
    const { r, log, rec } = make(firefox);
    await r.start();
    rec!.onerror!({ error: 'not-allowed' });
    rec!.onend!({});
    expect(log.slice(1)).toEqual([
      ['state', 'error'],
      ['error', 'The browser blocked the microphone. Allow it for this site (in the address bar), then try again.'],
      ['state', 'idle'],
    ]);
    expect(webSpeechErrorText('bad-grammar', '', true, firefox)).toBe('Speech recognition stopped (bad-grammar).');
    expect(webSpeechErrorText(undefined, '', true, firefox)).toBe('Speech recognition stopped (unknown error).');
    expect(webSpeechErrorText('bad-grammar', 'Own words.', true, firefox)).toBe('Own words.');
  });

  it('asks for microphones on an audio-capture error', async () => {
    for (const [devices, text] of [
      [[], 'No microphone was found. Plug one in or turn it on, then try again.'],
      [[{ kind: 'audioinput' }], "This browser couldn't listen to the microphone. Another app may be using it, or the browser can't recognize speech. " + shortHint],
      [null, "This browser couldn't listen to the microphone. Another app may be using it, or the browser can't recognize speech. " + shortHint],
    ] as const) {
      const nav = {
        ...chrome,
        mediaDevices: {
          enumerateDevices: async () => {
            if (devices === null) throw new Error('denied');
            return devices as unknown as MediaDeviceInfo[];
          },
        },
      };
      const { r, log, rec } = make(nav);
      await r.start();
      rec!.onerror!({ error: 'audio-capture' });
      expect(log.at(-1)).toEqual(['state', 'error']);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(log.at(-1)).toEqual(['error', text]);
    }
  });

  it('passes a throwing start on unchanged and detaches on dispose', async () => {
    const { r, log, rec } = make();
    rec!.failStart = new Error('already started');
    await expect(r.start()).rejects.toThrow('already started');
    expect(log).toEqual([
      ['state', 'starting'],
      ['error', 'already started'],
      ['state', 'error'],
    ]);
    expect(r.wanted).toBe(false);
    r.dispose();
    expect(rec!.aborts).toBe(1);
    expect(rec!.onresult).toBeNull();
  });
});

describe('BrowserRecognizer', () => {
  it('offers no engine without speech recognition and answers unavailable', async () => {
    expect(browserEngines({ recognition: null, navigator: firefox })).toEqual([]);
    const r = new BrowserRecognizer({}, {}, { recognition: null, navigator: firefox });
    expect(r.backend).toBe('web-speech');
    expect((await r.checkAvailability('en-US')).available).toBe(false);
    expect(await r.listEngines()).toEqual([]);
  });

  it('offers the browser engine and passes the language on', async () => {
    const r = new BrowserRecognizer({}, { language: 'es-ES' }, { recognition: FakeRecognition, navigator: chrome });
    expect(await r.listEngines()).toEqual([{ id: 'web-speech', name: "Your browser's speech recognition" }]);
    expect(FakeRecognition.last.lang).toBe('es-ES');
    r.setEngine('whisper');
    r.setLanguage('it-IT');
    expect(FakeRecognition.last.lang).toBe('it-IT');
    expect(await r.listInputDevices()).toEqual([]);
  });
});
