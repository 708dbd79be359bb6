import { describe, expect, it, vi } from 'vitest';
import type { MediaItem } from '../../../../src/media/page/facts';
import { PreviewStore, waveformColumns, type PreviewMakers } from '../../../../src/media/previews/store.svelte';

const item = (path: string, kind: MediaItem['kind'] = 'video'): MediaItem => ({ path, name: path, kind });

/** Makers whose jobs finish when the test says; records the order they started in. */
function controlled() {
  const started: string[] = [];
  const pending = new Map<string, { done: (v: unknown) => void; fail: (e: unknown) => void }>();
  const job = (kind: string) => (i: MediaItem) =>
    new Promise<never>((done, fail) => {
      started.push(`${kind}:${i.path}`);
      pending.set(`${kind}:${i.path}`, { done: done as (v: unknown) => void, fail });
    });
  const makers = { peaks: job('peaks'), thumbs: job('thumbs') } as unknown as PreviewMakers;
  const finish = async (key: string, value: unknown) => {
    pending.get(key)!.done(value);
    await new Promise((r) => setTimeout(r, 0));
  };
  const fail = async (key: string) => {
    pending.get(key)!.fail(new Error('boom'));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { started, makers, finish, fail };
}

describe('preview store', () => {
  it('runs one job at a time: peaks before thumbnails, urgent peaks first', async () => {
    const c = controlled();
    const store = new PreviewStore(c.makers);
    store.want(item('a.mp4'), { peaks: true, thumbs: true });
    store.want(item('b.mp4'), { thumbs: true });
    store.want(item('c.mp4'), { peaks: true, thumbs: true });
    store.want(item('d.m4a', 'audio'), { peaks: true, thumbs: true });
    store.wantPeaks('b.mp4', true);
    expect(c.started).toEqual(['peaks:a.mp4']);
    await c.finish('peaks:a.mp4', new Uint8Array([1]));
    await c.finish('peaks:b.mp4', new Uint8Array([2]));
    await c.finish('peaks:c.mp4', null);
    await c.finish('peaks:d.m4a', new Uint8Array([3]));
    await c.finish('thumbs:a.mp4', null);
    expect(c.started).toEqual(['peaks:a.mp4', 'peaks:b.mp4', 'peaks:c.mp4', 'peaks:d.m4a', 'thumbs:a.mp4', 'thumbs:b.mp4']);
    expect([...store.peaks.keys()].sort()).toEqual(['a.mp4', 'b.mp4', 'c.mp4', 'd.m4a']);
    expect(store.peaks.get('c.mp4')).toBeNull();
  });

  it('logs a failing job, stores null, and drops a late result for a forgotten path', async () => {
    const c = controlled();
    const log = vi.fn();
    const store = new PreviewStore(c.makers, log);
    store.want(item('a.mp4'), { peaks: true });
    store.want(item('b.mp4'), { peaks: true });
    await c.fail('peaks:a.mp4');
    expect(store.peaks.get('a.mp4')).toBeNull();
    expect(log).toHaveBeenCalledWith("Couldn't make the preview for a.mp4:", expect.any(Error));
    store.forget('b.mp4');
    await c.finish('peaks:b.mp4', new Uint8Array([9]));
    expect(store.peaks.has('b.mp4')).toBe(false);
    store.want(item('b.mp4'), { peaks: true });
    expect(c.started.at(-1)).toBe('peaks:b.mp4');
  });
});

describe('waveform columns', () => {
  const peaks = Uint8Array.from([0, 255, 51, 0, 102, 0]);
  it('shows the loudest peak of each column when zoomed out', () => {
    expect([...waveformColumns(peaks, 0, 0.06, 3)].map((v) => +v.toFixed(4))).toEqual([1, 0.2, 0.4]);
  });
  it('interpolates between bucket centres at the column centre when zoomed in', () => {
    // Column centres fall at 12.5 and 17.5 ms; buckets are centred at 5, 15 and 25 ms.
    expect([...waveformColumns(peaks, 0.01, 0.02, 2)].map((v) => +v.toFixed(4))).toEqual([0.75, 0.8]);
  });
});
