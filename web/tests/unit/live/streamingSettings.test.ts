import { describe, expect, it } from 'vitest';
import { destinationProblem, isRtmps, streamUrl, type StreamDestination } from '../../../src/live/destinations';
import { readStreaming, StreamingSettings, STREAMING_KEY } from '../../../src/live/streamingSettings.svelte';
import { StreamKeyKeeper, type KeyCommands, type KeychainReport } from '../../../src/live/streamKeyKeeper';
import { memoryStorage } from '../../support/memoryStorage';

const dest = (over: Partial<StreamDestination>): StreamDestination => ({
  id: 'd1', preset: 'custom', name: 'Local', server: 'rtmp://127.0.0.1/live', key: '', checked: [], ...over,
});

describe('streamUrl', () => {
  it.each([
    ['rtmp://host/app//', '  abc  ', 'rtmp://host/app/abc'],
    ['  rtmp://host/app/  ', '', 'rtmp://host/app/'],
    ['rtmps://host/app', 'k', 'rtmps://host/app/k'],
  ])('%j + %j -> %j', (server, key, url) => expect(streamUrl({ server, key })).toBe(url));
});

describe('destinationProblem', () => {
  it.each<[Partial<StreamDestination>, string | null]>([
    [{ server: '' }, 'Paste the server URL.'],
    [{ server: 'rtmp:// host/live' }, 'The server URL should start with rtmp:// or rtmps://.'],
    [{ server: 'rtmp:///live' }, 'The server URL should start with rtmp:// or rtmps://.'],
    [{ server: 'file:///etc/passwd' }, 'The server URL should start with rtmp:// or rtmps://.'],
    [{ server: 'srt://host:9000' }, 'The server URL should start with rtmp:// or rtmps://.'],
    [{ server: '-i rtmp://host' }, 'The server URL should start with rtmp:// or rtmps://.'],
    [{ server: 'RTMPS://host/a b' }, 'The server URL has a space in it.'],
    [{ server: 'rtmp://host/live', preset: 'custom', key: '' }, null],
    [{ server: 'rtmps://a.rtmps.youtube.com/live2', preset: 'youtube', key: '' }, 'Paste the stream key.'],
    [{ preset: 'youtube', key: 'ab cd' }, 'The stream key has a space in it.'],
    [{ preset: 'twitch', key: ' live_123 ' }, null],
  ])('%j -> %j', (over, problem) => expect(destinationProblem(dest(over))).toBe(problem));

  it('tells rtmps apart by scheme', () => {
    expect([isRtmps(' RTMPS://x'), isRtmps('rtmp://x')]).toEqual([true, false]);
  });
});

describe('reading "streaming"', () => {
  it.each<[string | null, boolean, Partial<ReturnType<typeof readStreaming>>]>([
    [null, true, { destinations: [], chosen: [], quality: '1080p', route: 'device', delayMinutes: 0, watchPage: false, chatMode: 'anyone' }],
    ['not json', false, { quality: '1080p', route: 'device' }],
    ['{"route":"quorvel","watchPage":true}', false, { route: 'quorvel', watchPage: true }],
    ['{"route":"device","watchPage":true}', true, { route: 'device', watchPage: false }],
    ['{"route":"device","watchPage":true}', false, { watchPage: true }],
    ['{"route":"elsewhere","quality":"4k","delayMinutes":7,"chatMode":"x"}', true, { route: 'device', quality: '1080p', delayMinutes: 0, chatMode: 'anyone' }],
    ['{"quality":"720p","delayMinutes":15,"watchAccess":"org","watchOrgId":"o1"}', true, { quality: '720p', delayMinutes: 15, watchAccess: 'org', watchOrgId: 'o1' }],
  ])('%s (desktop %s)', (raw, app, expected) => expect(readStreaming(raw, app)).toMatchObject(expected));

  it('drops destinations that are not objects, lack an id or name an unknown preset, and their choice', () => {
    const raw = JSON.stringify({
      destinations: [7, { preset: 'youtube' }, { id: 'gone', preset: 'myspace' }, { id: 'yt', preset: 'youtube', checked: ['key', 3] }],
      chosen: ['gone', 'yt', 5],
    });
    const s = readStreaming(raw, true);
    expect(s.destinations).toEqual([{ id: 'yt', preset: 'youtube', name: 'YouTube', server: '', key: '', checked: ['key'] }]);
    expect(s.chosen).toEqual(['yt']);
  });
});

// A credential store in memory that can be locked.
function fakeStore() {
  const entries = new Map<string, string>();
  const state = { locked: false, calls: [] as string[] };
  const refuse = () => Promise.reject({ kind: 'locked', message: "The keychain isn't available: locked" });
  const commands: KeyCommands = {
    get: (id) => (state.calls.push(`get ${id}`), state.locked ? refuse() : Promise.resolve(entries.get(id) ?? null)),
    set: (id, key) => (state.calls.push(`set ${id}`), state.locked ? refuse() : (entries.set(id, key), Promise.resolve())),
    delete: (id) => (state.calls.push(`delete ${id}`), state.locked ? refuse() : (entries.delete(id), Promise.resolve())),
  };
  return { entries, state, commands };
}

function fakeStatus(keepUnencrypted = false) {
  const seen: string[] = [];
  const status: KeychainReport & { problem: string | null; seen: string[] } = {
    problem: null,
    seen,
    get unavailable() {
      return this.problem !== null;
    },
    keepUnencrypted,
    worked: () => void seen.push('worked'),
    failed(e: any) {
      seen.push(`failed ${e.kind}`);
      if (this.problem === null) this.problem = e.kind;
    },
    hold: () => void seen.push('hold'),
    found: (n) => void seen.push(`found ${n}`),
  };
  return status;
}

function app(storage: Storage, store = fakeStore(), status = fakeStatus()) {
  const keeper = new StreamKeyKeeper(store.commands, status);
  const settings = new StreamingSettings({ storage: () => storage, inDesktopHost: true, keeper });
  return { settings, keeper, store, status, stored: () => JSON.parse(storage.getItem(STREAMING_KEY) ?? '{}') };
}

describe('stream keys', () => {
  it('keeps a saved key in the store and out of "streaming", and finds it again after a restart', async () => {
    const storage = memoryStorage();
    const a = app(storage);
    await a.settings.saveDestination(dest({ key: 'k1' }));
    expect(a.store.entries.get('d1')).toBe('k1');
    expect(a.stored().destinations[0]).not.toHaveProperty('key');
    expect(storage.getItem(STREAMING_KEY)).not.toContain('k1');

    const b = app(storage, a.store);
    const [filled] = await b.settings.withStreamKeys([dest({})]);
    expect(filled.key).toBe('k1');
  });

  it('moves a plain key of an earlier version into the store and drops it from "streaming"', async () => {
    const storage = memoryStorage();
    storage.setItem(STREAMING_KEY, JSON.stringify({ destinations: [dest({ key: 'old' })] }));
    const a = app(storage);
    await a.keeper.settled();
    expect(a.store.entries.get('d1')).toBe('old');
    expect(storage.getItem(STREAMING_KEY)).not.toContain('old');
    expect(a.settings.destinations[0].key).toBe('old');
  });

  it('with the store locked holds keys in memory only and reports it', async () => {
    const storage = memoryStorage();
    const store = fakeStore();
    store.state.locked = true;
    const a = app(storage, store);
    await a.keeper.settled();
    await a.settings.saveDestination(dest({ key: 'k2' }));
    expect(a.status.seen).toContain('hold');
    expect(a.status.problem).toBe('locked');
    expect(storage.getItem(STREAMING_KEY)).not.toContain('k2');
    expect(a.settings.destinations[0].key).toBe('k2');
  });

  it('with the store locked reports a plain key left in "streaming" and drops it at the next save', async () => {
    const storage = memoryStorage();
    storage.setItem(STREAMING_KEY, JSON.stringify({ destinations: [dest({ key: 'plain' })] }));
    const store = fakeStore();
    store.state.locked = true;
    const a = app(storage, store);
    await a.keeper.settled();
    expect(a.status.seen).toEqual(['failed locked', 'found streamKeys']);
    expect(storage.getItem(STREAMING_KEY)).not.toContain('plain');
  });

  it('keeps plain copies in "streaming" when the store is unusable and the user allowed them', async () => {
    const storage = memoryStorage();
    const store = fakeStore();
    store.state.locked = true;
    const a = app(storage, store, fakeStatus(true));
    await a.keeper.settled();
    await a.settings.saveDestination(dest({ key: 'k3' }));
    expect(a.stored().destinations[0].key).toBe('k3');
    expect(a.status.seen).not.toContain('hold');
  });

  it('deletes the key of a removed destination and of a cleared key', async () => {
    const storage = memoryStorage();
    const a = app(storage);
    await a.settings.saveDestination(dest({ key: 'k1' }));
    await a.settings.saveDestination(dest({ id: 'd2', key: 'k2' }));
    await a.settings.saveDestination(dest({ key: '' }));
    await a.settings.removeDestination('d2');
    expect([...a.store.entries.keys()]).toEqual([]);
    expect(a.store.state.calls.slice(-2)).toEqual(['delete d1', 'delete d2']);
  });

  it('keeps chosen ids only of destinations that exist', async () => {
    const a = app(memoryStorage());
    await a.settings.saveDestination(dest({}));
    a.settings.chooseDestinations(['nope', 'd1']);
    expect(a.settings.chosenDestinations().map((d) => d.id)).toEqual(['d1']);
    await a.settings.removeDestination('d1');
    expect(a.stored().chosen).toEqual([]);
  });
});
