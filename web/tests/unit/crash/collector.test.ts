// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CrashCollector, pendingKey, type CollectorOptions, type Consent } from '../../../src/shell/crash/collector.svelte';
import type { CrashReport } from '../../../src/shell/crash/report';

let consent: Consent;
let posts: CrashReport[][];
let answer: boolean | (() => Promise<boolean>);
let writes: number;
let collector: CrashCollector;

function make(over: Partial<CollectorOptions> = {}): CrashCollector {
  const storage = {
    getItem: (k: string) => localStorage.getItem(k),
    setItem: (k: string, v: string) => {
      writes++;
      localStorage.setItem(k, v);
    },
    removeItem: (k: string) => {
      writes++;
      localStorage.removeItem(k);
    },
  } as unknown as Storage;
  collector = new CrashCollector({
    on: true,
    consent: () => consent,
    storage: () => storage,
    post: async (reports) => {
      posts.push(reports);
      return typeof answer === 'function' ? answer() : answer;
    },
    takeNative: async () => [],
    inApp: () => false,
    platform: () => 'web',
    now: () => 1_700_000_000_000,
    ...over,
  });
  return collector;
}

function thrown(message: string): Error {
  const e = new Error(message);
  e.stack = `Error: ${message}\n    at run (${location.origin}/assets/app.js:10:5)`;
  return e;
}

/** An uncaught error as the window reports it (a plain event: jsdom would report a real one). */
function uncaught(error: unknown): void {
  window.dispatchEvent(Object.assign(new Event('error'), { error }));
}

const stored = () => JSON.parse(localStorage.getItem(pendingKey) ?? '[]') as CrashReport[];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  consent = 'ask';
  posts = [];
  answer = true;
  writes = 0;
});
afterEach(() => {
  collector?.stop();
  vi.useRealTimers();
});

describe('collecting', () => {
  it('merges 50 identical errors into one report with count 50, saving the merges once', () => {
    make().start(true);
    for (let i = 0; i < 50; i++) uncaught(thrown('Boom'));
    expect(collector.pending).toHaveLength(1);
    expect(collector.pending[0].count).toBe(50);
    expect(writes).toBe(1);
    expect(stored()[0].count).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(writes).toBe(2);
    expect(stored()[0].count).toBe(50);
  });

  it('drops a sixth different report while five wait', () => {
    make().start(true);
    for (let i = 1; i <= 6; i++) collector.pageError(thrown(`Error number ${i}`));
    expect(collector.pending.map((r) => r.message)).toEqual([1, 2, 3, 4, 5].map((i) => `Error number ${i}`));
    expect(stored()).toHaveLength(5);
  });

  it('takes unhandled rejections and ignores plain reasons', async () => {
    make().start(false);
    const rejection = (reason: unknown) => {
      const e = new Event('unhandledrejection') as PromiseRejectionEvent;
      Object.assign(e, { reason });
      window.dispatchEvent(e);
    };
    rejection('just text');
    rejection(new DOMException('aborted', 'AbortError'));
    rejection(thrown('Rejected'));
    expect(collector.pending.map((r) => r.message)).toEqual(['Rejected']);
  });

  it('keeps nothing with consent "never"', () => {
    consent = 'never';
    make().start(true);
    collector.pageError(thrown('Boom'));
    expect(collector.pending).toEqual([]);
    expect(localStorage.getItem(pendingKey)).toBeNull();
  });

  it('does nothing at all while off', () => {
    make({ on: false }).start(true);
    const page = () => {}; // the page's own handler; without one the test runner reports the error
    window.addEventListener('error', page);
    uncaught(thrown('Boom'));
    window.removeEventListener('error', page);
    expect(collector.pending).toEqual([]);
  });

  it("follows the other window's saves", () => {
    make().start(true);
    const other = [{ kind: 'error', type: 'Error', message: 'From the prompter', frames: [], version: __QUORVEL_VERSION__, platform: 'web', at: 1, count: 1 }];
    localStorage.setItem(pendingKey, JSON.stringify(other));
    window.dispatchEvent(new StorageEvent('storage', { key: pendingKey }));
    expect(collector.pending.map((r) => r.message)).toEqual(['From the prompter']);
  });
});

describe('native reports', () => {
  it('takes them at start in the main window, dropping what is not a report', async () => {
    const native = [
      JSON.stringify({ at: 5, frames: [{ col: 1, file: 'src/a.cpp', fn: '', line: 2 }], kind: 'panic', message: 'bad', type: 'panic', version: __QUORVEL_VERSION__ }),
      JSON.stringify({ at: 'soon', kind: 'panic', version: __QUORVEL_VERSION__ }),
    ];
    const takeNative = vi.fn(async () => native);
    make({ inApp: () => true, takeNative }).start(true);
    await vi.waitFor(() => expect(collector.pending).toHaveLength(1));
    expect(collector.pending[0]).toMatchObject({ kind: 'panic', message: 'bad', at: 5 });
  });

  it('leaves them with the host in the prompter window and when the command fails', async () => {
    const takeNative = vi.fn(async () => {
      throw new Error('no command');
    });
    make({ inApp: () => true, takeNative }).start(false);
    expect(takeNative).not.toHaveBeenCalled();
    collector.stop();
    make({ inApp: () => true, takeNative }).start(true);
    await vi.waitFor(() => expect(takeNative).toHaveBeenCalledOnce());
    expect(collector.pending).toEqual([]);
  });
});

describe('sending', () => {
  it('with consent "always" and a failing service, sends at most three times per page load', async () => {
    consent = 'always';
    answer = false;
    make().start(true);
    for (let burst = 1; burst <= 4; burst++) {
      collector.pageError(thrown(`Burst ${burst}`));
      await vi.advanceTimersByTimeAsync(60_000);
    }
    expect(posts).toHaveLength(3);
    expect(collector.failed).toBe(true);
    expect(stored()).toHaveLength(4);
  });

  it('with consent "always" sends a burst once, two seconds after its last new report', async () => {
    consent = 'always';
    make().start(true);
    collector.pageError(thrown('One'));
    await vi.advanceTimersByTimeAsync(1500);
    collector.pageError(thrown('Two'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(posts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(posts.map((p) => p.length)).toEqual([2]);
    expect(collector.pending).toEqual([]);
    expect(localStorage.getItem(pendingKey)).toBeNull();
  });

  it('asks before sending with consent "ask"', async () => {
    make().start(true);
    collector.pageError(thrown('One'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posts).toHaveLength(0);
  });

  it('removes repeats counted during the post with the sent report, and keeps newer ones', async () => {
    let deliver!: (ok: boolean) => void;
    answer = () => new Promise((done) => (deliver = done));
    make().start(true);
    collector.pageError(thrown('One'));
    const sending = collector.send();
    expect(collector.sending).toBe(true);
    void collector.send(); // never two at once
    collector.pageError(thrown('One'));
    collector.pageError(thrown('Two'));
    deliver(true);
    await sending;
    expect(posts).toHaveLength(1);
    expect(collector.pending.map((r) => r.message)).toEqual(['Two']);
    expect(stored().map((r) => r.message)).toEqual(['Two']);
  });

  it('"never" discards at once and "always" sends at once', async () => {
    make().start(true);
    collector.pageError(thrown('One'));
    collector.setConsent('always');
    await vi.advanceTimersByTimeAsync(0);
    expect(posts).toHaveLength(1);
    collector.pageError(thrown('Two'));
    collector.setConsent('never');
    expect(collector.pending).toEqual([]);
    expect(localStorage.getItem(pendingKey)).toBeNull();
  });
});
