// Deleting past streams' pages: never more than four requests at once, progress after each,
// and the first failure once all have been tried.
import { describe, expect, it } from 'vitest';
import { deleteStreamPages } from '../../../src/live/streamPages';
import type { CloudRequest } from '../../../src/online/client';

/** A service whose answers are released by the test, one request at a time. */
function slowService(failing: string[] = []) {
  const waiting: (() => void)[] = [];
  const paths: string[] = [];
  let inFlight = 0;
  let most = 0;
  const request = (async (method: string, path: string) => {
    expect(method).toBe('DELETE');
    paths.push(path);
    most = Math.max(most, ++inFlight);
    await new Promise<void>((r) => waiting.push(r));
    inFlight--;
    if (failing.some((id) => path.includes(`/${id}/`))) throw new Error(`Couldn't delete ${path}.`);
    return null;
  }) as CloudRequest;
  const releaseAll = async (run: Promise<unknown>) => {
    let settled = false;
    void run.then(
      () => (settled = true),
      () => (settled = true),
    );
    while (!settled) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.shift()?.();
    }
  };
  return { request, paths, releaseAll, most: () => most };
}

describe('deleteStreamPages', () => {
  it('deletes ten pages with at most four requests at once, reporting after each', async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `b${i}`);
    const service = slowService();
    const removed: string[] = [];
    const reported: number[] = [];
    const run = deleteStreamPages(ids, (n) => reported.push(n), { request: service.request, store: { remove: (id) => removed.push(id) } });
    await service.releaseAll(run);
    await run;
    expect(service.most()).toBe(4);
    expect(service.paths).toEqual(ids.map((id) => `/v1/broadcasts/${id}/page`));
    expect(reported).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(removed.sort()).toEqual([...ids].sort());
  });

  it('tries every page, keeps the ones that failed, then fails with the first error', async () => {
    const service = slowService(['b1', 'b3']);
    const removed: string[] = [];
    const run = deleteStreamPages(['b0', 'b1', 'b2', 'b3', 'b4'], () => {}, { request: service.request, store: { remove: (id) => removed.push(id) } });
    const outcome = run.catch((e: Error) => e.message);
    await service.releaseAll(run);
    expect(await outcome).toBe("Couldn't delete /v1/broadcasts/b1/page.");
    expect(removed.sort()).toEqual(['b0', 'b2', 'b4']);
  });

  it('does nothing for no pages', async () => {
    const reported: number[] = [];
    await deleteStreamPages([], (n) => reported.push(n), { request: (async () => null) as CloudRequest });
    expect(reported).toEqual([]);
  });
});
