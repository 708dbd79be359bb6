import { describe, expect, it } from 'vitest';
import { runSections, sectionLimit } from '../../../../src/projects/render/desktop';

/** Sections whose runs end when the test says so, recording what ran at once. */
function harness() {
  const log: string[] = [];
  const pending = new Map<number, { resolve: () => void; reject: (e: unknown) => void }>();
  let running = 0;
  let most = 0;
  const run = (i: number, signal: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      running++;
      most = Math.max(most, running);
      log.push(`start ${i}`);
      const end = (f: () => void) => () => {
        running--;
        f();
      };
      pending.set(i, { resolve: end(resolve), reject: (e) => end(() => reject(e))() });
      signal.addEventListener('abort', () => pending.get(i)?.reject(new DOMException('stopped', 'AbortError')), { once: true });
    });
  const started = async (n: number) => {
    while (pending.size < n) await new Promise((r) => setTimeout(r, 0));
  };
  return { log, pending, run, started, most: () => most };
}

describe('runSections', () => {
  it('runs at most the limit at once, in order, and a held card after its scene', async () => {
    const h = harness();
    const done = runSections(4, { firstAlone: false, limit: 2, after: (i) => (i === 3 ? 2 : null), run: h.run });
    await h.started(2);
    expect(h.log).toEqual(['start 0', 'start 1']);
    h.pending.get(1)!.resolve();
    await h.started(3);
    expect(h.log).toEqual(['start 0', 'start 1', 'start 2']);
    // Section 3 holds section 2's last frame: a free slot doesn't start it early.
    h.pending.get(0)!.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(h.log).toHaveLength(3);
    h.pending.get(2)!.resolve();
    await h.started(4);
    h.pending.get(3)!.resolve();
    expect(await done).toBeNull();
    expect(h.most()).toBe(2);
  });

  it('runs the first section alone when asked, and starts nothing else when it fails', async () => {
    const h = harness();
    const done = runSections(3, { firstAlone: true, limit: 4, after: () => null, run: h.run });
    await h.started(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(h.log).toEqual(['start 0']);
    const broken = new Error('broken encoder');
    h.pending.get(0)!.reject(broken);
    expect(await done).toEqual({ index: 0, error: broken });
    expect(h.log).toEqual(['start 0']);
  });

  it('answers the first failure after stopping and waiting for the others', async () => {
    const h = harness();
    const done = runSections(3, { firstAlone: false, limit: 3, after: () => null, run: h.run });
    await h.started(3);
    const bad = new Error('bad file');
    h.pending.get(2)!.reject(bad);
    expect(await done).toEqual({ index: 2, error: bad });
  });

  it('answers a cancel as the cancel', async () => {
    const h = harness();
    const stop = new AbortController();
    const done = runSections(2, { signal: stop.signal, firstAlone: false, limit: 2, after: () => null, run: h.run });
    await h.started(2);
    stop.abort(new Error('Cancelled.'));
    expect(await done).toMatchObject({ index: -1, error: new Error('Cancelled.') });
  });

  it.each([
    [1, 1],
    [2, 1],
    [8, 4],
    [64, 4],
  ])('renders %i cores as %i sections at once', (cores, limit) => {
    expect(sectionLimit(cores)).toBe(limit);
  });
});
