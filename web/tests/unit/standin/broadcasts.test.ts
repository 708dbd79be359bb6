// The stand-in's broadcast store as both the going-live code and the stream lists meet it:
// owners only, start times 5 minutes to a month ahead, known chat and access values, moving
// only what hasn't started, retrying only what never went out, and page deletions.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';

const MIN = 60_000;
const DAY = 86_400_000;
const dest = { name: 'YouTube', url: 'rtmp://127.0.0.1/live', key: 'k' };

let service: StandIn;
let ada = { userId: '', token: '' };
let bob = { userId: '', token: '' };
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => {
  service.reset();
  ada = service.cloud.addAccount({ email: 'ada@example.org' });
  bob = service.cloud.addAccount({ email: 'bob@example.org' });
});

async function call(token: string, method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const r = await fetch(service.url + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
}

describe("the stand-in's broadcasts", () => {
  it('shows a broadcast only to its owner', async () => {
    const b = service.cloud.broadcasts.add(ada.userId, { kind: 'video', startAt: Date.now() + DAY, watch: true });
    for (const [method, path] of [['GET', ''], ['PUT', ''], ['DELETE', ''], ['GET', '/watch'], ['DELETE', '/page']]) {
      expect((await call(bob.token, method, `/v1/broadcasts/${b.id}${path}`, method === 'PUT' ? { title: 'Mine' } : undefined)).status).toBe(404);
    }
    expect((await call(bob.token, 'GET', '/v1/broadcasts/scheduled')).body.broadcasts).toEqual([]);
    expect((await call(ada.token, 'GET', '/v1/broadcasts/scheduled')).body.broadcasts.map((r: { id: string }) => r.id)).toEqual([b.id]);
    expect(service.cloud.broadcasts.snapshot().broadcasts[0]).toMatchObject({ id: b.id, state: 'waiting', title: null });
  });

  it('refuses what the service would', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['no kind', { destinations: [] }, 'Say whether this is a live stream or a scheduled video.'],
      ['a start 2 minutes ahead', { kind: 'video', startAt: Date.now() + 2 * MIN, timeZone: 'UTC', destinations: [] }, 'Choose a time at least 5 minutes from now.'],
      ['a start past a month', { kind: 'video', startAt: Date.now() + 40 * DAY, timeZone: 'UTC', destinations: [] }, 'Choose a time in the next month.'],
      ['no time zone', { kind: 'video', startAt: Date.now() + DAY, destinations: [] }, 'Name the time zone.'],
      ['a place without a key', { kind: 'live', destinations: [{ ...dest, key: ' ' }] }, 'Every place needs a name, an RTMP server and a stream key.'],
      ['a place that is not RTMP', { kind: 'live', destinations: [{ ...dest, url: 'http://127.0.0.1/' }] }, 'Every place needs a name, an RTMP server and a stream key.'],
    ];
    for (const [what, body, message] of cases) {
      const r = await call(ada.token, 'POST', '/v1/broadcasts', body);
      expect([what, r.status, r.body.message]).toEqual([what, 400, message]);
    }
    expect(service.cloud.broadcasts.snapshot().broadcasts).toEqual([]);

    const made = (await call(ada.token, 'POST', '/v1/broadcasts', { kind: 'live', destinations: [dest], watch: { chatMode: 'off' } })).body.broadcast;
    expect(made.destinations).toEqual([{ name: 'YouTube', state: 'waiting', error: null }]);
    expect(made).toMatchObject({ chatMode: 'off', watchAccess: 'anyone' });
    expect((await call(ada.token, 'PUT', `/v1/broadcasts/${made.id}/watch`, { chatMode: 'loud' })).status).toBe(400);
    expect((await call(ada.token, 'PUT', `/v1/broadcasts/${made.id}/watch`, { access: 'everyone' })).status).toBe(400);
    expect((await call(ada.token, 'PUT', `/v1/broadcasts/${made.id}/watch`, { access: 'invited', invites: ['Guest@Example.com '] })).body.broadcast.watchAccess).toBe('invited');
    expect((await call(ada.token, 'GET', `/v1/broadcasts/${made.id}/watch`)).body).toEqual({ invites: ['guest@example.com'] });
  });

  it('moves only a stream that has not started, to a time at least 5 minutes ahead', async () => {
    const bc = service.cloud.broadcasts;
    const waiting = bc.add(ada.userId, { kind: 'video', startAt: Date.now() + DAY });
    const live = bc.add(ada.userId, { kind: 'live', state: 'live', startedAt: Date.now() });
    const ended = bc.add(ada.userId, { kind: 'live', state: 'ended' });
    const put = (id: string, body: unknown) => call(ada.token, 'PUT', `/v1/broadcasts/${id}`, body);
    expect((await put(waiting.id, { startAt: Date.now() + 2 * MIN })).status).toBe(400);
    expect((await put(waiting.id, { title: '  ' })).status).toBe(400);
    expect((await put(live.id, { startAt: Date.now() + DAY })).status).toBe(409);
    expect((await put(ended.id, { title: 'Late' })).status).toBe(409);
    const at = Date.now() + 2 * DAY;
    expect((await put(waiting.id, { startAt: at, title: ' Vespers ' })).status).toBe(204);
    expect(bc.snapshot().broadcasts.find((r) => r.id === waiting.id)).toMatchObject({ startAt: at, title: 'Vespers' });
  });

  it('retries only a failed stream of which nothing went out, keeping its pieces', async () => {
    const bc = service.cloud.broadcasts;
    const failed = bc.add(ada.userId, { kind: 'video', state: 'failed', lastSeq: 9, failure: 'The platform refused the key.' });
    const charged = bc.add(ada.userId, { kind: 'video', state: 'failed', lastSeq: 9, chargedSeconds: 30 });
    const cancelled = bc.add(ada.userId, { kind: 'video', state: 'cancelled', lastSeq: 9 });
    const retry = (id: string, startAt: number) => call(ada.token, 'POST', `/v1/broadcasts/${id}/retry`, { startAt, destinations: [dest] });
    expect((await retry(charged.id, Date.now() + DAY)).status).toBe(409);
    expect((await retry(cancelled.id, Date.now() + DAY)).status).toBe(409);
    expect((await retry(failed.id, Date.now() + MIN)).status).toBe(400);
    const at = Date.now() + DAY;
    expect((await retry(failed.id, at)).status).toBe(204);
    const r = bc.snapshot().broadcasts.find((x) => x.id === failed.id)!;
    expect(r).toMatchObject({ state: 'waiting', startAt: at, lastSeq: 9, failure: null, destinations: [{ name: 'YouTube', state: 'waiting', error: null }] });
    expect(r.retries).toEqual([{ startAt: at, destinations: [dest] }]);
  });

  it('deletes the page of an ended stream only, taking its watch address', async () => {
    const bc = service.cloud.broadcasts;
    const live = bc.add(ada.userId, { kind: 'live', state: 'live', startedAt: Date.now(), watch: true });
    const ended = Array.from({ length: 3 }, () => bc.add(ada.userId, { kind: 'live', state: 'ended', startedAt: Date.now() - DAY, watch: true }));
    const token = new URL(ended[0].watchUrl).pathname.split('/').pop();
    expect((await call(ada.token, 'GET', `/v1/watch/${token}`)).status).toBe(200);
    expect((await call(ada.token, 'DELETE', `/v1/broadcasts/${live.id}/page`)).status).toBe(409);

    const answers = await Promise.all(ended.map((b) => call(ada.token, 'DELETE', `/v1/broadcasts/${b.id}/page`)));
    expect(answers.map((a) => a.status)).toEqual([204, 204, 204]);
    expect(bc.snapshot().mostPageDeletesAtOnce).toBeGreaterThanOrEqual(1);
    expect((await call(ada.token, 'GET', '/v1/broadcasts/pages')).body.broadcasts.map((r: { id: string }) => r.id)).toEqual([live.id]);
    expect((await call(ada.token, 'GET', `/v1/broadcasts/${ended[0].id}`)).body.broadcast).toMatchObject({ state: 'ended', watchUrl: null, hostUrl: null });
    expect((await call(ada.token, 'GET', `/v1/watch/${token}`)).status).toBe(404);
  });
});
