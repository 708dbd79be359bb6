// The service stand-in's own answers: what the tests of other areas rely on.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { compareVersions, startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { createCloudClient } from '../../../src/online/client';
import { uploadFile } from '../../../src/online/uploads';

let service: StandIn;
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => service.reset());

const get = (path: string, headers: Record<string, string> = {}) => fetch(service.url + path, { headers });
const post = (path: string, body: unknown) =>
  fetch(service.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

describe('the service stand-in', () => {
  it('listens on loopback only', () => {
    expect(new URL(service.url).hostname).toBe('127.0.0.1');
  });

  it('takes crash reports and refuses a body without a list', async () => {
    expect((await post('/v1/crash-reports', { reports: [{ kind: 'error' }] })).status).toBe(204);
    expect((await post('/v1/crash-reports', { report: {} })).status).toBe(400);
    expect(service.crashReports).toEqual([{ kind: 'error' }]);
  });

  it('refuses older application versions with 426 once a minimum is set', async () => {
    service.requireVersion('0.2.0', 'https://quorvel.app/download');
    const old = await get('/v1/me', { 'X-Quorvel-Version': '0.1.16' });
    expect(old.status).toBe(426);
    expect(await old.json()).toEqual({ error: 'update_required', minVersion: '0.2.0', updateUrl: 'https://quorvel.app/download' });
    // Let through, the request meets the account check: no session, no account.
    expect((await get('/v1/me', { 'X-Quorvel-Version': '0.2.0' })).status).toBe(401);
    expect((await get('/v1/me')).status).toBe(401);
  });

  it('answers scripted replies, "once" ones first', async () => {
    service.answer('GET', '/v1/me', { status: 200, body: { id: 'u1' } });
    service.answer('GET', '/v1/me', { status: 204 }, { once: true });
    expect((await get('/v1/me')).status).toBe(204);
    expect(await (await get('/v1/me?x=1')).json()).toEqual({ id: 'u1' });
    expect(service.requests.map((r) => r.query)).toEqual(['', '?x=1']);
  });

  it('serves the update manifest and its files, 204 while there is no update', async () => {
    expect((await get('/updates/latest.json')).status).toBe(204);
    const manifest = { version: '0.2.0', platforms: { 'linux-x86_64': { url: '/updates/q.bin', signature: 'sig' } } };
    service.setUpdate(manifest, { '/updates/q.bin': new Uint8Array([1, 2, 3]) });
    expect(await (await get('/updates/latest.json')).json()).toEqual(manifest);
    expect([...new Uint8Array(await (await get('/updates/q.bin')).arrayBuffer())]).toEqual([1, 2, 3]);
  });

  it('is scriptable from another process', async () => {
    await post('/__standin/answer', { method: 'GET', path: '/v1/me', status: 426, body: { minVersion: '0.3.0' } });
    await post('/__standin/update', { manifest: { version: '0.3.0' }, files: { '/updates/a': Buffer.from('hi').toString('base64') } });
    expect((await get('/v1/me')).status).toBe(426);
    expect(await (await get('/updates/a')).text()).toBe('hi');
    const seen = (await (await get('/__standin/requests')).json()) as { requests: { path: string }[] };
    expect(seen.requests.map((r) => r.path)).toEqual(['/v1/me', '/updates/a']);
    await post('/__standin/reset', {});
    expect((await get('/v1/me')).status).toBe(401);
  });

  it('fails only the upload a fault names, and lists an account’s uploads to another process', async () => {
    const ada = service.cloud.addAccount({ email: 'ada@example.org' });
    const request = createCloudClient({ base: service.url, token: async () => ada.token, sendVersion: false });
    const bytes = new TextEncoder().encode('a copy');
    const send = (name: string) =>
      uploadFile({ name, contentType: 'video/mp4', source: { size: bytes.byteLength, read: async (s, e) => bytes.subarray(s, e) }, request }).then(
        () => 'sent',
        (e: { status?: number }) => e.status,
      );
    service.cloud.fault('POST', '/v1/uploads', { status: 413, nameEndsWith: '/720p.mp4', times: 1 });
    expect([await send('shared/x/720p.mp4'), await send('shared/x/360p.mp4'), await send('shared/x/720p.mp4')]).toEqual([413, 'sent', 'sent']);
    const listed = (await (await post('/__standin/cloud/objects', { email: 'ADA@example.org' })).json()) as { objects: { key: string; size: number }[] };
    expect(listed.objects.map((o) => [o.key, o.size])).toEqual([
      ['shared/x/360p.mp4', 6],
      ['shared/x/720p.mp4', 6],
    ]);
    expect((await post('/__standin/cloud/objects', { email: 'nobody@example.org' })).status).toBe(404);
  });

  it('answers cross-origin preflights', async () => {
    const res = await fetch(`${service.url}/v1/crash-reports`, { method: 'OPTIONS', headers: { Origin: 'app://localhost' } });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('app://localhost');
    expect(res.headers.get('access-control-allow-headers')).toContain('X-Quorvel-Version');
  });

  it.each([
    ['0.1.16', '0.2.0', -1],
    ['0.2.0', '0.2', 0],
    ['1.10.0', '1.9.9', 1],
  ])('compares %s with %s', (a, b, r) => expect(compareVersions(a, b)).toBe(r));
});
