// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusalRecord, storedRefusal, updateGate, updateRequiredKey } from '../../../src/core/updates/updateGate.svelte';
import { CloudError, cloudRequest } from '../../../src/online/client';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';

function answer(status: number, body?: unknown, type = 'application/json') {
  const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  return new Response(status === 204 ? null : text, { status, headers: { 'content-type': type } });
}

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  updateGate.reload();
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

async function request(status: number, body?: unknown, type?: string) {
  fetchMock.mockResolvedValueOnce(answer(status, body, type));
  return cloudRequest('GET', '/v1/me').catch((e: unknown) => e);
}

describe('the version gate', () => {
  it('locks on 426, stays locked on 204, unlocks on any other answer', async () => {
    const refused = await request(426, { minVersion: '0.2.0', updateUrl: 'https://quorvel.app/download' });
    expect(refused).toBeInstanceOf(CloudError);
    expect((refused as CloudError).status).toBe(426);
    expect(updateGate.current).toEqual({ version: __QUORVEL_VERSION__, minVersion: '0.2.0', updateUrl: 'https://quorvel.app/download' });
    expect(JSON.parse(localStorage.getItem(updateRequiredKey)!)).toEqual(updateGate.current);
    expect(await request(204)).toBeNull();
    expect(updateGate.locked).toBe(true);
    expect(await request(200, { ok: true })).toEqual({ ok: true });
    expect(updateGate.locked).toBe(false);
    expect(localStorage.getItem(updateRequiredKey)).toBeNull();
  });

  it.each([
    ['an error answer', 500],
    ['a missing page', 404],
  ])('unlocks on %s too', async (_, status) => {
    updateGate.lock({});
    expect(await request(status, { error: 'x' })).toBeInstanceOf(CloudError);
    expect(updateGate.locked).toBe(false);
  });

  it('leaves the gate alone when no answer comes', async () => {
    updateGate.lock({});
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    const e = (await cloudRequest('GET', '/v1/me').catch((x: unknown) => x)) as CloudError;
    expect([e.status, e.code]).toEqual([0, 'offline']);
    expect(updateGate.locked).toBe(true);
  });

  it('records nulls for a body that is not JSON or lacks the fields', async () => {
    await request(426, 'Upgrade Required', 'text/plain');
    expect(updateGate.current).toEqual({ version: __QUORVEL_VERSION__, minVersion: null, updateUrl: null });
    expect(refusalRecord({ minVersion: 2, updateUrl: 'javascript:alert(1)' })).toEqual({
      version: __QUORVEL_VERSION__,
      minVersion: null,
      updateUrl: null,
    });
  });

  it('counts a stored record only for the running version', () => {
    expect(storedRefusal(JSON.stringify({ version: '0.0.1', minVersion: __QUORVEL_VERSION__, updateUrl: null }))).toBeNull();
    expect(storedRefusal('{not json')).toBeNull();
    expect(storedRefusal(JSON.stringify({ version: __QUORVEL_VERSION__, minVersion: '0.2.0' }))).toEqual({
      version: __QUORVEL_VERSION__,
      minVersion: '0.2.0',
      updateUrl: null,
    });
    localStorage.setItem(updateRequiredKey, JSON.stringify({ version: '0.0.1' }));
    updateGate.reload();
    expect(updateGate.locked).toBe(false);
  });
});

describe('service errors', () => {
  it('takes the code, message and detail from the answer', async () => {
    const e = (await request(409, { error: 'sync_conflict', message: 'Changed elsewhere.', current: { v: 2 } })) as CloudError;
    expect([e.name, e.status, e.code, e.message, e.detail.current]).toEqual(['CloudError', 409, 'sync_conflict', 'Changed elsewhere.', { v: 2 }]);
  });

  it('falls back to the status and its sentence', async () => {
    const e = (await request(503)) as CloudError;
    expect([e.code, e.message]).toEqual(['http_503', "Quorvel's servers aren't answering right now. Try again in a few minutes."]);
  });

  it('sends the version header inside the app only', async () => {
    await request(200, {});
    expect((fetchMock.mock.calls[0][1].headers as Record<string, string>)['X-Quorvel-Version']).toBeUndefined();
    (window as unknown as Record<string, unknown>).__webhost = { label: 'main' };
    // Inside the app a request first asks the credential store for the session token.
    new FakeHost().handle('session_token_get', () => null).install('main');
    try {
      await request(200, {});
    } finally {
      uninstallFakeHost();
      delete (window as unknown as Record<string, unknown>).__webhost;
    }
    expect((fetchMock.mock.calls[1][1].headers as Record<string, string>)['X-Quorvel-Version']).toBe(__QUORVEL_VERSION__);
  });
});
