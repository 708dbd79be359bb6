// The watch pages of past streams. Deleting many (a clean-up) keeps a few requests in flight
// rather than one per page at once, so a long list doesn't flood the service.
import { cloudRequest, type CloudRequest } from '../online/client';

export const PAGE_DELETES_AT_ONCE = 4;

export interface StreamPagesStore {
  /** Drops a deleted page's record from what the list shows. */
  remove(id: string): void;
}

/**
 * Deletes the pages, at most four requests at a time, reporting how many are done after each;
 * fails at the end with the first error, once every page has had its try.
 */
export async function deleteStreamPages(
  ids: readonly string[],
  progress: (done: number) => void,
  o: { request?: CloudRequest; store?: StreamPagesStore } = {},
): Promise<void> {
  const request = o.request ?? cloudRequest;
  let next = 0;
  let done = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (next < ids.length) {
      const id = ids[next++];
      try {
        await request('DELETE', `/v1/broadcasts/${encodeURIComponent(id)}/page`);
        o.store?.remove(id);
      } catch (error) {
        failure ??= { error };
      }
      progress(++done);
    }
  };
  await Promise.all(Array.from({ length: Math.min(PAGE_DELETES_AT_ONCE, ids.length) }, worker));
  if (failure) throw (failure as { error: unknown }).error;
}
