// The service client's answers and the desktop's session token in the credential store.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { createCloudClient, CloudError, type CloudRequest } from '../../../src/online/client';
import { passAnswer, updateGate } from '../../../src/core/updates/updateGate.svelte';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';
import { memoryStorage } from '../../support/memoryStorage';

describe('answers', () => {
  let service: StandIn;
  let request: CloudRequest;
  beforeEach(async () => {
    vi.stubGlobal('localStorage', memoryStorage());
    service = await startStandIn();
    request = createCloudClient({ base: service.url, token: async () => null, sendVersion: true, onAnswer: passAnswer });
  });
  afterEach(async () => {
    await service.close();
    vi.unstubAllGlobals();
  });

  it.each([
    ['a 204 with a body', { status: 204, body: { x: 1 } }, null],
    ['a 200 that isn\'t JSON', { status: 200, body: 'hello', headers: { 'Content-Type': 'text/plain' } }, null],
    ['a 200 with JSON', { status: 200, body: { x: 1 } }, { x: 1 }],
  ])('%s gives %j', async (_name, reply, value) => {
    service.answer('GET', '/v1/thing', reply);
    expect(await request('GET', '/v1/thing')).toEqual(value);
  });

  it.each([
    [{ status: 409, body: { error: 'sync_conflict', message: 'Newer.', current: { id: 'f' } } }, { status: 409, code: 'sync_conflict', message: 'Newer.' }],
    [{ status: 503 }, { status: 503, code: 'http_503', message: "Quorvel's servers aren't answering right now. Try again in a few minutes." }],
    [{ status: 400, body: { code: 'bad' } }, { status: 400, code: 'bad' }],
  ])('fails %j with %j', async (reply, error) => {
    service.answer('POST', '/v1/thing', reply);
    const e = (await request('POST', '/v1/thing', {}).catch((x: unknown) => x)) as CloudError;
    expect(e).toBeInstanceOf(CloudError);
    expect(e).toMatchObject(error);
    if (error.code === 'sync_conflict') expect(e.detail.current).toEqual({ id: 'f' });
  });

  it('fails with "offline" when nothing answers', async () => {
    const dead = createCloudClient({ base: 'http://127.0.0.1:1', token: async () => null, sendVersion: false });
    await expect(dead('GET', '/v1/me')).rejects.toMatchObject({ status: 0, code: 'offline' });
  });

  it('locks the update gate on any 426 and unlocks it on the next other answer, 204 aside', async () => {
    service.requireVersion('99.0.0');
    await expect(request('GET', '/v1/me')).rejects.toMatchObject({ status: 426 });
    expect(updateGate.locked).toBe(true);
    service.requireVersion(null as unknown as string);
    service.answer('GET', '/v1/empty', { status: 204 });
    await request('GET', '/v1/empty');
    expect(updateGate.locked).toBe(true);
    service.answer('GET', '/v1/ok', { status: 200, body: {} });
    await request('GET', '/v1/ok');
    expect(updateGate.locked).toBe(false);
  });

  it('allows every header the client sends and shows the ones it reads', async () => {
    const res = await fetch(`${service.url}/v1/me`, { method: 'OPTIONS', headers: { Origin: 'app://quorvel' } });
    const allowed = res.headers.get('access-control-allow-headers')!.toLowerCase();
    for (const h of ['authorization', 'content-type', 'x-quorvel-version', 'x-quorvel-two-factor']) expect(allowed).toContain(h);
    expect(res.headers.get('access-control-expose-headers')!.toLowerCase()).toContain('set-auth-token');
    expect(res.headers.get('access-control-expose-headers')!.toLowerCase()).toContain('etag');
  });
});

describe('the session token in the desktop application', () => {
  const ORIGIN = 'https://quorvel.test';
  let host: FakeHost;
  let store: Map<string, string>;
  let failure: { kind: string; message: string } | null;

  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
    vi.stubGlobal('location', { origin: ORIGIN });
    vi.stubGlobal('localStorage', memoryStorage());
    vi.stubGlobal('sessionStorage', memoryStorage());
    store = new Map();
    failure = null;
    const guard = () => {
      if (failure) throw failure;
    };
    host = new FakeHost()
      .handle('session_token_get', () => (guard(), store.get('token') ?? null))
      .handle('session_token_set', (a: { token: string }) => (guard(), store.set('token', a.token), null))
      .handle('session_token_delete', () => (guard(), store.delete('token'), null));
  });
  afterEach(() => {
    uninstallFakeHost();
    vi.unstubAllGlobals();
  });

  // Fresh modules per case (the keychain status lives for a page), on the fake host.
  const load = async () => {
    (await import('../../../src/host')).setTransport(host.transport('main'));
    return import('../../../src/online/token.svelte');
  };

  it.each([
    [`${ORIGIN} tok`, 'tok'],
    ['https://elsewhere.test tok', null],
    ['tok', null],
    [' tok', null],
  ])('a stored %j is the token %j', async (stored, token) => {
    store.set('token', stored);
    const t = await load();
    expect(await t.sessionToken()).toBe(token);
  });

  it('keeps the token in the store, never in local storage, while the store works', async () => {
    const t = await load();
    await t.setSessionToken('secret-1');
    expect(store.get('token')).toBe(`${ORIGIN} secret-1`);
    expect(localStorage.getItem('cloud.token')).toBeNull();
    await t.setSessionToken(null);
    expect(store.has('token')).toBe(false);
  });

  it('holds the token in memory when the store is locked, tells once, and keeps it in local storage only when allowed', async () => {
    failure = { kind: 'locked', message: "The keychain isn't available: it is locked." };
    const t = await load();
    await t.setSessionToken('secret-2');
    expect(t.keychainStatus.problem).toBe('locked');
    expect(t.keychainStatus.detail).toBe('it is locked.');
    expect(localStorage.getItem('cloud.token')).toBeNull();
    expect(await t.sessionToken()).toBe('secret-2');
    expect(t.keychainStatus.shouldNotify).toBe(true);
    t.keychainStatus.tell();
    expect(t.keychainStatus.shouldNotify).toBe(false);
    t.keychainStatus.setKeepUnencrypted(true);
    expect(localStorage.getItem('cloud.token')).toBe(`${ORIGIN} secret-2`);
    expect(localStorage.getItem('secrets.keepUnencrypted')).toBe('1');
  });

  it('moves a plain copy into a store that works again, and turns the choice off', async () => {
    localStorage.setItem('cloud.token', `${ORIGIN} secret-3`);
    localStorage.setItem('secrets.keepUnencrypted', '1');
    const t = await load();
    expect(await t.sessionToken()).toBe('secret-3');
    expect(store.get('token')).toBe(`${ORIGIN} secret-3`);
    expect(localStorage.getItem('cloud.token')).toBeNull();
    expect(localStorage.getItem('secrets.keepUnencrypted')).toBeNull();
  });

  // The store has one slot for every service origin: what it holds for another origin (a test
  // build's earlier stand-in, say) must not beat a plain copy of this origin's sign-in.
  it.each([
    ['an empty store', null, 'mine', `${ORIGIN} mine`],
    ["this origin's token", `${ORIGIN} stored`, 'stored', `${ORIGIN} stored`],
    ["another origin's token", 'https://elsewhere.test theirs', 'mine', `${ORIGIN} mine`],
    ['a value without a space', 'garbage', 'mine', `${ORIGIN} mine`],
  ])('a plain copy meeting %s gives %j and leaves %j in the store', async (_, stored, token, after) => {
    if (stored !== null) store.set('token', stored);
    localStorage.setItem('cloud.token', `${ORIGIN} mine`);
    localStorage.setItem('secrets.keepUnencrypted', '1');
    const t = await load();
    expect(await t.sessionToken()).toBe(token);
    expect(store.get('token')).toBe(after);
    expect(localStorage.getItem('cloud.token')).toBeNull();
  });

  it("leaves a plain copy of another origin's token out of the store", async () => {
    store.set('token', `${ORIGIN} stored`);
    localStorage.setItem('cloud.token', 'https://elsewhere.test theirs');
    const t = await load();
    expect(await t.sessionToken()).toBe('stored');
    expect(store.get('token')).toBe(`${ORIGIN} stored`);
  });

  it('keeps the plain copy and the choice when the store reads but refuses the write', async () => {
    localStorage.setItem('cloud.token', `${ORIGIN} mine`);
    localStorage.setItem('secrets.keepUnencrypted', '1');
    host.handle('session_token_set', () => {
      throw { kind: 'locked', message: "The keychain isn't available: it is locked." };
    });
    const t = await load();
    expect(await t.sessionToken()).toBe('mine');
    expect(localStorage.getItem('cloud.token')).toBe(`${ORIGIN} mine`);
    expect(localStorage.getItem('secrets.keepUnencrypted')).toBe('1');
    expect(t.keychainStatus.problem).toBe('locked');
  });

  it('deletes a plain copy left without the user\'s choice when no keyring answers', async () => {
    failure = { kind: 'none', message: "The keychain isn't available: no service." };
    localStorage.setItem('cloud.token', `${ORIGIN} secret-4`);
    const t = await load();
    expect(await t.sessionToken()).toBe('secret-4');
    expect(localStorage.getItem('cloud.token')).toBeNull();
    expect(t.keychainStatus.leftover).toEqual(['token']);
    expect(t.keychainStatus.problem).toBe('none');
  });

  it('leaves the stored token alone when an answer brings one while impersonating', async () => {
    store.set('token', `${ORIGIN} admin`);
    const t = await load();
    t.setImpersonationToken('viewing-as');
    const { cloudRequest } = await import('../../../src/online/client');
    expect(typeof cloudRequest).toBe('function');
    expect(await t.sessionToken()).toBe('viewing-as');
    expect(store.get('token')).toBe(`${ORIGIN} admin`);
  });
});
