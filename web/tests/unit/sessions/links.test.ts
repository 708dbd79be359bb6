// Pieces of the camera links: feed frames and the ICE server list.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { decodeFeedFrame, encodeFeedFrame } from '../../../src/sessions/feedFrame';
import { IceServerCache, defaultIceServers, iceServersKey } from '../../../src/sessions/iceServers';
import { memoryStorage } from '../../support/memoryStorage';

describe('feed frames', () => {
  it('encodes a 64-byte id and refuses a 65-byte one', () => {
    const payload = new Uint8Array([1, 2, 3]);
    const frame = encodeFeedFrame({ id: 'x'.repeat(64), n: 7, seq: 4_000_000_000, payload });
    expect(decodeFeedFrame(frame)).toEqual({ id: 'x'.repeat(64), n: 7, seq: 4_000_000_000, payload });
    expect(() => encodeFeedFrame({ id: 'x'.repeat(65), n: 0, seq: 0, payload })).toThrow('The id is too long.');
  });

  it.each([
    ['shorter than 11 bytes', [70, 1, 1, 65, 0, 0, 0, 0, 0, 0]],
    ['another first byte', [71, 1, 1, 65, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['another version', [70, 2, 1, 65, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['an empty id', [70, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['an id over 64 bytes', [70, 1, 65, ...new Array(80).fill(65)]],
    ['shorter than its id says', [70, 1, 5, 65, 65, 0, 0, 0, 0, 0, 0, 0]],
  ])('ignores a message %s', (_n, bytes) => expect(decodeFeedFrame(new Uint8Array(bytes))).toBeNull());

  it('never throws on any bytes, and what it reads encodes back to the same bytes', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 200 }), fc.boolean(), (bytes, framed) => {
        const data = framed && bytes.length > 3 ? new Uint8Array([70, 1, bytes[0] % 70, ...bytes]) : bytes;
        const frame = decodeFeedFrame(data);
        if (frame) expect(encodeFeedFrame(frame)).toEqual(data);
      }),
      { numRuns: 3_000 },
    );
  });
});

describe('ICE servers', () => {
  it('the default is a setting: local storage replaces it, an empty list means none', () => {
    const storage = memoryStorage();
    expect(defaultIceServers(storage).length).toBeGreaterThan(0);
    storage.setItem(iceServersKey, '[]');
    expect(defaultIceServers(storage)).toEqual([]);
    storage.setItem(iceServersKey, '[{"urls":"stun:127.0.0.1:3478"}]');
    expect(defaultIceServers(storage)).toEqual([{ urls: 'stun:127.0.0.1:3478' }]);
    storage.setItem(iceServersKey, 'not json');
    expect(defaultIceServers(storage).length).toBeGreaterThan(0);
  });

  it('caches an answer for half its ttl, an empty one 10 minutes and a failure 60 s, one request at a time', async () => {
    let now = 0;
    const answers: (() => Promise<unknown>)[] = [
      async () => ({ iceServers: [{ urls: 'turn:t' }], ttl: 100 }),
      async () => ({ iceServers: [], ttl: 100 }),
      async () => Promise.reject(new Error('offline')),
      async () => ({ iceServers: [{ urls: 'stun:s' }], ttl: 10 }),
    ];
    let calls = 0;
    const cache = new IceServerCache(() => answers[calls++]() as never, () => now, () => [{ urls: 'stun:default' }]);
    const [a, b] = await Promise.all([cache.get(), cache.get()]);
    expect([a, b, calls]).toEqual([[{ urls: 'turn:t' }], [{ urls: 'turn:t' }], 1]);
    now = 49_999;
    await cache.get();
    expect(calls).toBe(1);
    now = 50_000;
    expect(await cache.get()).toEqual([{ urls: 'stun:default' }]);
    now += 599_999;
    await cache.get();
    expect(calls).toBe(2);
    now += 1;
    expect(await cache.get()).toEqual([{ urls: 'stun:default' }]);
    expect(calls).toBe(3);
    now += 60_000;
    expect(await cache.get()).toEqual([{ urls: 'stun:s' }]);
  });
});
