import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { NativeRecognizer } from '../../../src/speech/nativeRecognizer';

type Log = [string, unknown][];

function recorder(): { log: Log; events: ConstructorParameters<typeof NativeRecognizer>[0] } {
  const log: Log = [];
  return {
    log,
    events: {
      onStateChange: (s) => log.push(['state', s]),
      onPartial: (t) => log.push(['partial', t]),
      onFinal: (t) => log.push(['final', t]),
      onError: (e) => log.push(['error', e.message]),
      onStatus: (t) => log.push(['status', t]),
    },
  };
}

/** A speech plugin whose start keeps the channel for the test to send on. */
function speechHost() {
  const host = new FakeHost();
  const sends: ((msg: unknown) => void)[] = [];
  host.handle('plugin:speech|start', (args, call) => {
    sends.push(call.channel(args.onEvent));
    return null;
  });
  host.handle('plugin:speech|stop', () => null);
  host.install();
  return { host, sends };
}

afterEach(() => uninstallFakeHost());

describe('NativeRecognizer', () => {
  it('answers ordinary values when the plugin is missing or fails', async () => {
    new FakeHost().install();
    const r = new NativeRecognizer();
    expect(await r.checkAvailability('de-DE')).toEqual({
      available: false,
      backend: 'none',
      reason: 'Command plugin:speech|is_available not found',
    });
    expect(await r.listEngines()).toEqual([]);
    expect(await r.listInputDevices()).toEqual([]);
    expect(() => r.setHints({ phrases: ['a'] })).not.toThrow();
  });

  it('sends the engine with every command that takes one', async () => {
    const host = new FakeHost()
      .handle('plugin:speech|is_available', () => ({ available: true, backend: 'whisper' }))
      .handle('plugin:speech|input_devices', () => [{ id: 'a', name: 'A' }])
      .install();
    const r = new NativeRecognizer();
    r.setEngine('whisper');
    await r.checkAvailability('fr-FR');
    expect(await r.listInputDevices()).toEqual([{ id: 'a', name: 'A' }]);
    expect(host.calls.map((c) => c.args)).toEqual([{ language: 'fr-FR', engine: 'whisper' }, { engine: 'whisper' }]);
  });

  it('turns channel messages into events and status lines', async () => {
    const { sends, host } = speechHost();
    const { log, events } = recorder();
    const r = new NativeRecognizer(events);
    r.setLanguage('en-GB');
    r.setInputDevice('mic-2');
    await r.start();
    expect(host.calls[0]!.args).toMatchObject({ language: 'en-GB', engine: null, device: 'mic-2' });
    const send = sends[0]!;
    send({ type: 'modelProgress', downloadedBytes: 5, totalBytes: 0 });
    send({ type: 'modelProgress', downloadedBytes: 999, totalBytes: 1000 });
    send({ type: 'state', state: 'starting' });
    send({ type: 'modelProgress', downloadedBytes: 1000, totalBytes: 1000 });
    send({ type: 'state', state: 'listening' });
    send({ type: 'partial', text: 'hello' });
    send({ type: 'final', text: 'hello there' });
    send({ type: 'error', message: 'The microphone went away.' });
    send({ type: 'surprise' });
    send({ type: 'state', state: 'idle' });
    expect(log).toEqual([
      ['state', 'starting'],
      ['status', 'Downloading speech model… 0%'],
      ['status', 'Downloading speech model… 99%'],
      ['state', 'starting'],
      ['status', 'Loading speech model…'],
      ['status', null],
      ['state', 'listening'],
      ['partial', 'hello'],
      ['final', 'hello there'],
      ['error', 'The microphone went away.'],
      ['status', null],
      ['state', 'idle'],
    ]);
    expect(r.running).toBe(false);
  });

  it('drops the messages of an earlier start', async () => {
    const { sends } = speechHost();
    const { log, events } = recorder();
    const r = new NativeRecognizer(events);
    await r.start();
    await r.start();
    sends[0]!({ type: 'final', text: 'old' });
    sends[0]!({ type: 'state', state: 'idle' });
    sends[1]!({ type: 'final', text: 'new' });
    expect(log).toEqual([
      ['state', 'starting'],
      ['state', 'starting'],
      ['final', 'new'],
    ]);
    expect(r.running).toBe(true);
  });

  it('reports a failed start before rejecting, and a stop after it does nothing', async () => {
    const host = new FakeHost()
      .handle('plugin:speech|start', () => {
        throw new Error('No speech model for this language.');
      })
      .handle('plugin:speech|stop', () => null)
      .install();
    const { log, events } = recorder();
    const r = new NativeRecognizer(events);
    await expect(r.start()).rejects.toThrow('No speech model for this language.');
    expect(log).toEqual([
      ['state', 'starting'],
      ['status', null],
      ['error', 'No speech model for this language.'],
      ['state', 'error'],
    ]);
    await r.stop();
    expect(host.calls.map((c) => c.cmd)).toEqual(['plugin:speech|start']);
  });

  it('stops a running session and passes a failed stop on', async () => {
    const { host } = speechHost();
    const { log, events } = recorder();
    const r = new NativeRecognizer(events);
    await r.start();
    await r.stop();
    expect(log.at(-1)).toEqual(['state', 'stopping']);
    host.handle('plugin:speech|stop', () => {
      throw new Error('stuck');
    });
    await expect(r.stop()).rejects.toThrow('stuck');
    expect(() => r.dispose()).not.toThrow();
  });
});
