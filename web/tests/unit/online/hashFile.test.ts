// A file's SHA-256 as sync computes it: slices read ahead of the hashing, checked against
// Node's own SHA-256 across slice edges, and a reader that fails part-way.
import { describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { hashFile } from '../../../src/online/syncEngine.svelte';
import type { LibraryBackend } from '../../../src/library/types';

const SLICE = 4 * 1024 * 1024;

function readerOver(bytes: Uint8Array, failAt: number | null = null) {
  const log = { reads: [] as number[], inFlight: 0, maxInFlight: 0, closed: false, readAfterClose: false };
  const lib = {
    async openReader() {
      return {
        size: bytes.length,
        async read(start: number, end: number) {
          if (log.closed) log.readAfterClose = true;
          log.reads.push(start);
          log.maxInFlight = Math.max(log.maxInFlight, ++log.inFlight);
          await new Promise((r) => setImmediate(r));
          log.inFlight--;
          if (failAt !== null && start >= failAt) throw new Error('read failed');
          return bytes.subarray(start, end);
        },
        async close() {
          if (log.inFlight > 0) log.readAfterClose = true;
          log.closed = true;
        },
      };
    },
  } as unknown as LibraryBackend;
  return { lib, log };
}

const bytesOf = (size: number) => {
  const b = new Uint8Array(size);
  for (let i = 0; i < size; i += 997) b[i] = (i / 997) & 0xff;
  return b;
};

describe('hashFile', () => {
  it.each([0, 1, SLICE - 1, SLICE, SLICE + 1, 2 * SLICE + 3])('hashes %i bytes as one SHA-256, each slice read once', async (size) => {
    const bytes = bytesOf(size);
    const { lib, log } = readerOver(bytes);
    const counter = { hashed: 0 };
    expect(await hashFile(lib, 'Recordings/a.webm', counter)).toBe(createHash('sha256').update(bytes).digest('hex'));
    expect(counter.hashed).toBe(size);
    expect(log.reads).toEqual(Array.from({ length: Math.ceil(size / SLICE) }, (_, i) => i * SLICE));
    expect(log.maxInFlight).toBeLessThanOrEqual(1);
    expect(log.closed).toBe(true);
  });

  it('fails when a slice fails, and closes the file only once no read is under way', async () => {
    const { lib, log } = readerOver(bytesOf(3 * SLICE), SLICE);
    await expect(hashFile(lib, 'Recordings/a.webm')).rejects.toThrow('read failed');
    expect(log.closed).toBe(true);
    expect(log.readAfterClose).toBe(false);
  });
});
