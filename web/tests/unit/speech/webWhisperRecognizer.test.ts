// The in-page whisper recogniser's own decisions: availability, the microphone list, the
// status lines of a model download, microphone failures in words, and a stop during the
// microphone prompt.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { WebWhisperRecognizer, microphoneErrorText, modelStatus, setInPageModule } from '../../../src/speech/whisper/recognizer';

afterEach(() => vi.unstubAllGlobals());

const full = { webAssembly: true, workers: true, audioWorklet: true, microphone: true };

describe('the in-page whisper recogniser', () => {
  it('is available only with WebAssembly, workers, audio worklets and the microphone', async () => {
    expect(await new WebWhisperRecognizer({}, () => full).checkAvailability()).toEqual({ available: true, backend: 'whisper' });
    expect(await new WebWhisperRecognizer({}, () => ({ ...full, audioWorklet: false })).checkAvailability()).toEqual({
      available: false,
      backend: 'whisper',
      reason: "This browser can't run speech recognition on this device. Try another browser, or the Quorvel app.",
    });
  });

  it('lists labelled microphones other than the default and communications entries', async () => {
    vi.stubGlobal('navigator', {
      mediaDevices: {
        enumerateDevices: async () => [
          { kind: 'audioinput', deviceId: 'default', label: 'Default' },
          { kind: 'audioinput', deviceId: 'communications', label: 'Comms' },
          { kind: 'audioinput', deviceId: 'abc', label: 'USB mic' },
          { kind: 'audioinput', deviceId: 'hidden', label: '' },
          { kind: 'videoinput', deviceId: 'cam', label: 'Camera' },
        ],
      },
    });
    expect(await new WebWhisperRecognizer().listInputDevices()).toEqual([{ id: 'abc', name: 'USB mic' }]);
    vi.stubGlobal('navigator', { mediaDevices: { enumerateDevices: async () => Promise.reject(new Error('no')) } });
    expect(await new WebWhisperRecognizer().listInputDevices()).toEqual([]);
  });

  it.each([
    [0, 138_934_000, 'Downloading the speech model, 139 MB (once)… 0%'],
    [58_352_280, 138_934_000, 'Downloading the speech model, 139 MB (once)… 42%'],
    [138_934_000, 138_934_000, 'Loading the speech model…'],
    [5, 0, 'Downloading the speech model (once)… 0%'],
  ])('status at %d of %d bytes', (loaded, total, text) => expect(modelStatus(loaded, total)).toBe(text));

  it.each([
    ['NotAllowedError', 'The browser blocked the microphone. Allow it for this site (in the address bar), then try again.'],
    ['SecurityError', 'The browser blocked the microphone. Allow it for this site (in the address bar), then try again.'],
    ['NotFoundError', 'No microphone was found. Plug one in or turn it on, then try again.'],
    ['OverconstrainedError', 'No microphone was found. Plug one in or turn it on, then try again.'],
    ['NotReadableError', "The microphone couldn't be opened. Another app may be using it."],
    ['AbortError', 'its own words'],
  ])('%s', (name, text) => {
    const e = new Error('its own words');
    e.name = name;
    expect(microphoneErrorText(e)).toBe(text);
  });

  it('a stop while the microphone prompt is open reports idle at once; the stream that comes later is released', async () => {
    let grant!: (stream: MediaStream) => void;
    const track = { stop: vi.fn() };
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: () => new Promise((r) => (grant = r)) } });
    setInPageModule(async () => ({ isWhisperModelCached: async () => true }) as never);
    const states: string[] = [];
    const statuses: (string | null)[] = [];
    const r = new WebWhisperRecognizer({ onStateChange: (s) => states.push(s), onStatus: (s) => statuses.push(s) }, () => full);
    const started = r.start();
    await vi.waitFor(() => expect(grant).toBeTypeOf('function'));
    await r.stop();
    expect(states).toEqual(['starting', 'idle']);
    grant({ getTracks: () => [track] } as unknown as MediaStream);
    await started;
    expect(track.stop).toHaveBeenCalled();
    expect(states).toEqual(['starting', 'idle']);
    expect(statuses).toEqual(['Loading the speech model…', null]);
  });

  it('a refused microphone reports the error, then the error state, and rejects', async () => {
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: () => Promise.reject(Object.assign(new Error('x'), { name: 'NotAllowedError' })) } });
    setInPageModule(async () => ({ isWhisperModelCached: async () => false }) as never);
    const seen: string[] = [];
    const r = new WebWhisperRecognizer(
      { onStateChange: (s) => seen.push(s), onError: (e) => seen.push(`error:${e.message}`), onStatus: (s) => seen.push(`status:${s}`) },
      () => full,
    );
    await expect(r.start()).rejects.toThrow('The browser blocked the microphone.');
    expect(seen).toEqual([
      'starting',
      'status:Downloading the speech model, 139 MB (once)…',
      'status:null',
      'error:The browser blocked the microphone. Allow it for this site (in the address bar), then try again.',
      'error',
    ]);
  });
});
