// A file's SHA-256 as sync computes it, on this thread and on hashing workers: slices read ahead
// of the hashing, checked against Node's own SHA-256 across slice edges, a reader that fails
// part-way, and workers that fail.
import { afterAll, describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { hashFile } from '../../../src/online/syncEngine.svelte';
import { HashPool, HashWorkerError, type HashPort } from '../../../src/online/hashing';
import type { LibraryBackend } from '../../../src/library/types';
import { hashThread } from '../../support/hashThreads';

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

const pool = new HashPool(hashThread, 2);
afterAll(() => pool.close());

describe.each([
  ['on this thread', null],
  ['on hashing workers', pool],
])('hashFile %s', (_, pool) => {
  it.each([0, 1, SLICE - 1, SLICE, SLICE + 1, 2 * SLICE + 3])('hashes %i bytes as one SHA-256, each slice read once', async (size) => {
    const bytes = bytesOf(size);
    const { lib, log } = readerOver(bytes);
    const counter = { hashed: 0 };
    expect(await hashFile(lib, 'Recordings/a.webm', counter, pool)).toBe(createHash('sha256').update(bytes).digest('hex'));
    expect(counter.hashed).toBe(size);
    expect(log.reads).toEqual(Array.from({ length: Math.ceil(size / SLICE) }, (_, i) => i * SLICE));
    expect(log.maxInFlight).toBeLessThanOrEqual(1);
    expect(log.closed).toBe(true);
    // The caller's bytes are read, never taken away.
    expect(bytes.byteLength).toBe(size);
  });

  it('fails when a slice fails, and closes the file only once no read is under way', async () => {
    const { lib, log } = readerOver(bytesOf(3 * SLICE), SLICE);
    await expect(hashFile(lib, 'Recordings/a.webm', undefined, pool)).rejects.toThrow('read failed');
    expect(log.closed).toBe(true);
    expect(log.readAfterClose).toBe(false);
  });
});

describe('the hashing workers', () => {
  it('hash several files at once, each to its own SHA-256', async () => {
    const files = [3 * SLICE + 5, SLICE, 2 * SLICE, 7].map((n, i) => bytesOf(n).map((b) => b ^ i));
    const hashes = await Promise.all(files.map((f) => hashFile(readerOver(f).lib, 'Recordings/a.webm', undefined, pool)));
    expect(hashes).toEqual(files.map((f) => createHash('sha256').update(f).digest('hex')));
  });

  it.each([
    ['a worker that dies', (listener: unknown, failed: (why: string) => void) => setTimeout(() => failed('gone'))],
    ['a worker that answers an error', (listener: (a: { job: number; error: string }) => void) => setTimeout(() => listener({ job: 1, error: 'bad' }))],
  ])('fail the hash as the workers\' fault with %s, and close the file', async (_, misbehave) => {
    const broken: HashPort = {
      post: () => undefined,
      listen: (listener, failed) => void misbehave(listener as never, failed),
      end: () => undefined,
    };
    const { lib, log } = readerOver(bytesOf(3 * SLICE));
    const failing = new HashPool(() => broken, 1);
    await expect(hashFile(lib, 'Recordings/a.webm', undefined, failing)).rejects.toBeInstanceOf(HashWorkerError);
    expect(log.closed).toBe(true);
    expect(log.readAfterClose).toBe(false);
  });
});
