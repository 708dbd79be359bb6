import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { setTransport } from '../../../src/host';
import { bridgeEmit, bridgeListen, windowLabel } from '../../../src/shell/bridge';

afterEach(() => {
  uninstallFakeHost();
  vi.unstubAllGlobals();
});

describe('bridge', () => {
  it('does nothing outside the app', async () => {
    vi.stubGlobal('window', {});
    const host = new FakeHost().install('main');
    const handler = vi.fn();
    const stop = bridgeListen('countdown', handler);
    await bridgeEmit('countdown', 3);
    stop();
    expect(windowLabel()).toBe('');
    expect(handler).not.toHaveBeenCalled();
    expect(host.calls).toEqual([]);
  });

  it('carries a countdown from main to prompter in order and never back to the sender', async () => {
    vi.stubGlobal('window', { __webhost: {} });
    const host = new FakeHost();
    const main = host.transport('main');
    const prompter = host.transport('prompter');

    setTransport(prompter);
    const inPrompter: unknown[] = [];
    bridgeListen<number>('countdown', (n) => inPrompter.push(n));
    setTransport(main);
    const inMain: unknown[] = [];
    bridgeListen<number>('countdown', (n) => inMain.push(n));

    for (const n of [3, 2, 1, 0]) await bridgeEmit('countdown', n);
    expect(inPrompter).toEqual([3, 2, 1, 0]);
    expect(inMain).toEqual([]);
    expect(host.calls.map((c) => c.args)).toContainEqual({ event: 'bridge:countdown', payload: { from: 'main', payload: 3 } });
  });

  it('drops a send that the host refuses', async () => {
    vi.stubGlobal('window', { __webhost: {} });
    new FakeHost().install('prompter').handle('plugin:event|emit', () => {
      throw new Error('not allowed');
    });
    await expect(bridgeEmit('countdown-cancel')).resolves.toBeUndefined();
  });

  it('takes the sender from the host, not from the payload', async () => {
    vi.stubGlobal('window', { __webhost: {} });
    const host = new FakeHost();
    const main = host.transport('main');
    const prompter = host.transport('prompter');
    setTransport(main);
    const seen: unknown[] = [];
    const stop = bridgeListen('library-changed', (p) => seen.push(p));
    const send = (from: typeof main, forged: string, payload: number) =>
      from.invoke({ cmd: 'plugin:event|emit', args: { event: 'bridge:library-changed', payload: { from: forged, payload } } });
    await send(main, 'prompter', 1); // this window's own event, whatever it claims
    host.emit('bridge:library-changed', { from: 'prompter', payload: 2 }); // native code is no window
    await send(prompter, 'main', 3);
    stop();
    await send(prompter, 'prompter', 4);
    expect(seen).toEqual([3]);
  });
});
