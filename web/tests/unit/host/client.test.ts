import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { Channel, emit, invoke, invokeRaw, listen, HostError, setTransport } from '../../../src/host';

afterEach(uninstallFakeHost);

describe('host client', () => {
  it('round-trips JSON commands and reports failures as HostError', async () => {
    const host = new FakeHost().install();
    host.handle('add', ({ a, b }) => a + b);
    host.handle('fail', () => {
      throw new HostError({ kind: 'none', message: 'No store.' });
    });
    expect(await invoke('add', { a: 2, b: 3 })).toBe(5);
    await expect(invoke('fail')).rejects.toMatchObject({ value: { kind: 'none' } });
    await expect(invoke('missing')).rejects.toThrow('Command missing not found');
  });

  it('sends raw bodies with headers and receives bytes', async () => {
    const host = new FakeHost().install();
    host.handle('echo', (_a, call) => new Uint8Array([...call.body!].reverse()));
    const out = await invokeRaw<Uint8Array>('echo', new Uint8Array([1, 2, 3]), { 'X-Test': '1' });
    expect([...out]).toEqual([3, 2, 1]);
  });

  it('stamps the sender label on window events and delivers channel messages in order', async () => {
    const host = new FakeHost();
    const prompter = host.transport('prompter');
    host.install('main');
    const seen: unknown[] = [];
    setTransport(prompter);
    const stop = listen('bridge:x', (e) => seen.push([e.from, e.payload]));
    host.install('main');
    await emit('bridge:x', { n: 1 });
    stop();
    expect(seen).toEqual([['main', { n: 1 }]]);

    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    host.handle('count', (args, call) => {
      const send = call.channel(args.onEvent);
      for (let i = 0; i < 100; i++) send(i);
      return null;
    });
    await invoke('count', { onEvent: ch });
    expect(got).toEqual([...Array(100).keys()]);
  });
});
