// The uploader's order, its waits between tries, and when it gives up: on fake timers with
// scripted service answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudError } from '../../../../src/online/client';
import { PieceUploader } from '../../../../src/live/broadcast/pieceUploader';
import { MemoryPieceStore } from '../../../../src/live/broadcast/pieceStores';

type Answer = 'ok' | Error;

function rig(answers: Answer[] = []) {
  const store = new MemoryPieceStore();
  const log: string[] = [];
  const tries: number[] = [];
  const uploader = new PieceUploader({
    store,
    pieceUrl: async (seq, bytes) => {
      tries.push(Date.now());
      const a = answers.shift() ?? 'ok';
      if (a !== 'ok') throw a;
      return `https://storage.test/${seq}?n=${bytes}`;
    },
    put: async (url) => void log.push(`put ${url}`),
    end: async (last) => void log.push(`end ${last}`),
  });
  const add = (seq: number, size = 4) => {
    store.add(seq, new Uint8Array(size));
    uploader.add(seq, size);
  };
  return { store, log, tries, uploader, add };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('PieceUploader', () => {
  it('waits 1 s, then 2 s, and after a success starts again at 1 s', async () => {
    const r = rig([new Error('offline'), new Error('offline'), 'ok', new Error('offline'), 'ok']);
    r.add(0);
    r.add(1);
    r.uploader.finish(1);
    await vi.runAllTimersAsync();
    await r.uploader.settled();
    const gaps = r.tries.slice(1).map((t, i) => t - r.tries[i]);
    expect(gaps).toEqual([1000, 2000, 0, 1000]);
    expect(r.log).toEqual(['put https://storage.test/0?n=4', 'put https://storage.test/1?n=4', 'end 1']);
    expect(r.uploader.status).toEqual({ state: 'done', waiting: 0, behindSeconds: 0, error: null });
  });

  it('shows the retrying state and how far behind it is', async () => {
    const r = rig([new Error('Storage answered 503')]);
    r.add(0);
    r.add(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.uploader.status).toEqual({ state: 'retrying', waiting: 2, behindSeconds: 4, error: 'Storage answered 503' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.uploader.status).toMatchObject({ state: 'sending', waiting: 0, error: null });
  });

  it.each([
    ['a 409 "past_end" is retried, the next 409 ends the upload', [new CloudError(409, 'past_end', 'late'), new CloudError(409, 'ended', 'over')], 1],
    ['a 404 ends the upload at once', [new CloudError(404, 'not_found', 'gone')], 0],
  ])('%s', async (_, answers, retries) => {
    const r = rig(answers);
    r.add(5);
    r.add(6);
    r.uploader.finish(6);
    await vi.runAllTimersAsync();
    await r.uploader.settled();
    expect(r.tries).toHaveLength(retries + 1);
    expect(r.uploader.state).toBe('ended');
    expect(r.uploader.waiting).toBe(0);
    expect(r.store.pieces.size).toBe(0);
    expect(r.log).toEqual([]);
  });

  it('with no piece made, finish(-1) sends the end and is done', async () => {
    const r = rig();
    r.uploader.finish(-1);
    await vi.runAllTimersAsync();
    await r.uploader.settled();
    expect(r.log).toEqual(['end -1']);
    expect(r.uploader.state).toBe('done');
  });

  it('skips a piece the store has lost, with a warning, and sends the rest and the end', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = rig();
    r.add(0);
    r.uploader.add(1, 4); // never stored
    r.add(2);
    r.uploader.finish(2);
    await vi.runAllTimersAsync();
    await r.uploader.settled();
    expect(r.log).toEqual(['put https://storage.test/0?n=4', 'put https://storage.test/2?n=4', 'end 2']);
    expect(r.uploader.state).toBe('done');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('Piece 1'));
  });

  it('cancel stops between tries and clears the store', async () => {
    const r = rig([new Error('offline'), new Error('offline'), new Error('offline')]);
    r.add(0);
    r.add(1);
    await vi.advanceTimersByTimeAsync(1500);
    await r.uploader.cancel();
    await vi.runAllTimersAsync();
    expect(r.tries).toHaveLength(2);
    expect(r.store.pieces.size).toBe(0);
    expect(r.log).toEqual([]);
  });
});
