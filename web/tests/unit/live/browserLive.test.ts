// The browser's live road: the relay options a stream through the service carries, the
// recorder options by what MediaRecorder supports, and the session's pieces and finish.
import { describe, expect, it } from 'vitest';
import { BrowserLiveSession, browserRecorderOptions, MemoryPieces, relayOptions, type RelayFacts } from '../../../src/live/browserLive.svelte';

const settings: RelayFacts['settings'] = {
  delayMinutes: 15,
  watchPage: true,
  chatMode: 'signed-in',
  watchRewind: true,
  watchAccess: 'invited',
  watchOrgId: 'o1',
  watchInvites: ' Ann@x.org, bob@x.org;ann@x.org\n\n',
  watchCode: '  ',
};

describe('relayOptions', () => {
  it('goes through the service only on its route or when forced, and only signed in', () => {
    const facts = (p: Partial<RelayFacts>): RelayFacts => ({ settings, routeInUse: 'quorvel', signedIn: true, inApp: true, ...p });
    expect(relayOptions(null, false, facts({ routeInUse: 'device' }))).toBeNull();
    expect(relayOptions(5000, true, facts({ routeInUse: 'device' }))?.startAt).toBe(5000);
    expect(() => relayOptions(null, false, facts({ signedIn: false }))).toThrow('Sign in to stream through Quorvel, or in Go live on…, choose From this computer.');
    expect(() => relayOptions(null, true, facts({ signedIn: false, inApp: false }))).toThrow('Sign in to stream through Quorvel, or use the Quorvel app, which streams straight from your device.');
  });

  it('carries the watch options that apply to the access chosen', () => {
    const watch = (p: Partial<RelayFacts['settings']>) => relayOptions(null, false, { settings: { ...settings, ...p }, routeInUse: 'quorvel', signedIn: true, inApp: false })?.watch;
    expect(relayOptions(null, false, { settings, routeInUse: 'quorvel', signedIn: true, inApp: false })).toEqual({
      delayMinutes: 15,
      startAt: null,
      watch: { chatMode: 'signed-in', rewind: true, access: 'invited', invites: ['ann@x.org', 'bob@x.org'], code: null },
    });
    expect(watch({ watchCode: ' sesame ' })?.code).toBe('sesame');
    expect(watch({ watchAccess: 'org' })).toEqual({ chatMode: 'signed-in', rewind: true, access: 'org', orgId: 'o1' });
    expect(watch({ watchAccess: 'org', watchOrgId: null })).toEqual({ chatMode: 'signed-in', rewind: true, access: 'org' });
    expect(watch({ watchAccess: 'anyone' })).toEqual({ chatMode: 'signed-in', rewind: true, access: 'anyone' });
    expect(watch({ watchPage: false })).toBeNull();
  });
});

describe('browserRecorderOptions', () => {
  const recorder = (supported: string[], readsInterval: boolean) =>
    class {
      static isTypeSupported = (t: string) => supported.includes(t);
      constructor(_s: unknown, o: { videoKeyFrameIntervalDuration?: number }) {
        if (readsInterval) void o.videoKeyFrameIntervalDuration;
      }
    } as unknown as typeof MediaRecorder;
  (globalThis as { MediaStream?: unknown }).MediaStream ??= class {};

  it.each([
    [['video/webm', 'video/mp4;codecs=avc1'], true, 'video/mp4;codecs=avc1', 'web-h264'],
    [['video/webm', 'video/mp4;codecs=avc1'], false, 'video/mp4;codecs=avc1', 'web'],
    [['video/webm;codecs=vp9,opus', 'video/webm'], true, 'video/webm;codecs=vp9,opus', 'web'],
  ])('takes the first supported type of %j', (supported, reads, mimeType, input) => {
    expect(browserRecorderOptions('720p', recorder(supported, reads))).toEqual({
      options: { mimeType, videoBitsPerSecond: 3_000_000, audioBitsPerSecond: 128_000, videoKeyFrameIntervalDuration: 2000 },
      timeSlice: 2000,
      input,
    });
  });

  it('has none without a type or a recorder', () => {
    expect(browserRecorderOptions('1080p', recorder([], true))).toBeNull();
    expect(browserRecorderOptions('1080p', undefined)).toBeNull();
  });
});

describe('BrowserLiveSession', () => {
  const options = { options: { mimeType: 'video/webm', videoKeyFrameIntervalDuration: 2000 }, timeSlice: 2000, input: 'web' as const };
  const broadcast = () => {
    const calls: string[] = [];
    return { calls, piece: (seq: number, bytes: number) => calls.push(`piece ${seq} ${bytes}`), finish: (seq: number) => calls.push(`finish ${seq}`) };
  };

  it('numbers non-empty chunks in order, keeps them in memory, and finishes with the last', async () => {
    const b = broadcast();
    const store = new MemoryPieces();
    const s = new BrowserLiveSession([], b, options, store);
    expect(s.status.state).toBe('starting');
    void s.write(new Blob([new Uint8Array(3)]));
    void s.write(new Blob([]));
    await s.write(new Blob([new Uint8Array(5)]));
    expect(s.status.state).toBe('live');
    expect([...store.pieces.keys()]).toEqual([0, 1]);
    await s.stop();
    await s.write(new Blob([new Uint8Array(7)]));
    await s.stop();
    expect(b.calls).toEqual(['piece 0 3', 'piece 1 5', 'finish 1']);
    expect([s.status.state, s.over]).toEqual(['ended', true]);
    await expect(store.read(9)).rejects.toThrow('Piece 9 is gone.');
  });

  it('finishes with -1 when stopped before any piece', async () => {
    const b = broadcast();
    await new BrowserLiveSession([], b, options).stop();
    expect(b.calls).toEqual(['finish -1']);
  });
});
