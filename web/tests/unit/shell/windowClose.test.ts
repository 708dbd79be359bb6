import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { onCloseRequested } from '../../../src/host';
import { holdWindowClose, saveOnLeave, takeWindowClose } from '../../../src/shell/main/closing';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => {
  uninstallFakeHost();
  vi.useRealTimers();
});

describe('window close handled by the page', () => {
  it('leaves closing to the host until the page listens, and again once it stops', async () => {
    const host = new FakeHost().install('main');
    const handler = vi.fn();
    const stop = onCloseRequested(handler);
    expect(host.requestClose('prompter')).toBe('closed');
    await flush();
    expect(host.requestClose('main')).toBe('asked');
    expect(handler).toHaveBeenCalledTimes(1);
    stop();
    await flush();
    expect(host.requestClose('main')).toBe('closed');
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('gives closing back when stopped before the host registered it', async () => {
    const host = new FakeHost().install('main');
    onCloseRequested(() => {})();
    await flush();
    expect(host.requestClose('main')).toBe('closed');
  });

  it.each([
    { name: 'a guard that says no keeps the window and saves nothing', guard: () => false, closes: false, saves: 0 },
    { name: 'a guard that throws keeps the window', guard: () => Promise.reject(new Error('x')), closes: false, saves: 0 },
    { name: 'a guard that says yes closes after the save', guard: () => true, closes: true, saves: 1 },
    { name: 'no guard closes after the save', guard: null, closes: true, saves: 1 },
  ])('$name', async ({ guard, closes, saves }) => {
    const host = new FakeHost().install('main');
    const save = vi.fn(() => Promise.resolve());
    const release = holdWindowClose(save);
    const stop = takeWindowClose({ leaveGuard: guard });
    await flush();
    host.requestClose('main');
    await flush();
    expect(save).toHaveBeenCalledTimes(saves);
    expect(host.closed).toEqual(closes ? ['main'] : []);
    stop();
    release();
  });

  it('waits for a pending save, and at most five seconds for one that hangs', async () => {
    vi.useFakeTimers();
    const host = new FakeHost().install('main');
    let finish!: () => void;
    const releases = [
      holdWindowClose(() => new Promise<void>((r) => (finish = r))),
      holdWindowClose(() => Promise.reject(new Error('disk full'))),
    ];
    const stop = takeWindowClose({ leaveGuard: null });
    await flush();
    host.requestClose('main');
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.closed).toEqual([]);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.closed).toEqual(['main']);

    host.closed.length = 0;
    releases.push(holdWindowClose(() => new Promise(() => {})));
    host.requestClose('main');
    // A second request while the first waits asks nothing more.
    host.requestClose('main');
    await vi.advanceTimersByTimeAsync(4999);
    expect(host.closed).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.closed).toEqual(['main']);
    stop();
    releases.forEach((r) => r());
  });
});

describe('saving when the page is left', () => {
  it('starts the held save when the page is hidden or unloaded, not when it shows again', () => {
    const doc = new EventTarget() as EventTarget & { visibilityState: string };
    const win = new EventTarget();
    const save = vi.fn(() => new Promise(() => {}));
    const release = holdWindowClose(save);
    const stop = saveOnLeave(doc as unknown as Document, win as unknown as Window);
    try {
      doc.visibilityState = 'visible';
      doc.dispatchEvent(new Event('visibilitychange'));
      expect(save).not.toHaveBeenCalled();
      doc.visibilityState = 'hidden';
      doc.dispatchEvent(new Event('visibilitychange'));
      win.dispatchEvent(new Event('pagehide'));
      expect(save).toHaveBeenCalledTimes(2);
    } finally {
      stop();
      release();
    }
    win.dispatchEvent(new Event('pagehide'));
    expect(save).toHaveBeenCalledTimes(2);
  });
});
