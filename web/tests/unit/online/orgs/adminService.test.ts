// The owners' routes against the stand-in: refused to anyone not an owner, and what a
// takedown, a case and an impersonation token do.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, type StandIn } from '../../../../../tools/service-standin/standin.mjs';
import { CloudError, createCloudClient } from '../../../../src/online/client';
import { adminApi, type AdminApi } from '../../../../src/online/admin/adminApi';
import { takedownText } from '../../../../src/online/admin/adminTexts';

let service: StandIn;
let owner: AdminApi;
let member: AdminApi;
let memberId: string;

beforeEach(async () => {
  service = await startStandIn();
  const as = (token: string) => adminApi(createCloudClient({ base: service.url, token: async () => token, sendVersion: false }));
  owner = as(service.cloud.addAccount({ email: 'own@q.org', name: 'Owner', owner: true }).token);
  const m = service.cloud.addAccount({ email: 'mem@x.org', name: 'Mem' });
  memberId = m.userId;
  member = as(m.token);
  const orgAdmin = service.cloud.addAccount({ email: 'adm@x.org', name: 'Adm' });
  service.cloud.orgs.addOrg({ name: 'Biology', admins: [orgAdmin.userId] });
});
afterEach(async () => {
  await service.close();
});

const status = (p: Promise<unknown>) => p.then(() => 200, (e: unknown) => (e instanceof CloudError ? e.status : -1));

describe('the owners routes', () => {
  const calls: [string, (a: AdminApi) => Promise<unknown>][] = [
    ['stats', (a) => a.stats()],
    ['waitlist', (a) => a.waitlist()],
    ['organizations', (a) => a.orgs()],
    ['accounts', (a) => a.users('')],
    ['an account', (a) => a.user(memberId)],
    ['confirm-email', (a) => a.act(memberId, 'confirm-email')],
    ['send-reset', (a) => a.act(memberId, 'send-reset')],
    ['sign-out', (a) => a.act(memberId, 'sign-out')],
    ['hold', (a) => a.hold(memberId, 'Police, ref 1', 90)],
    ['reports', (a) => a.reports('open')],
    ['cases', (a) => a.cases()],
    ['audit', (a) => a.audit()],
    ['relay month', (a) => a.relay('2026-12')],
    ['impersonate', (a) => a.impersonate(memberId)],
  ];
  it.each(calls)('%s: 403 to a member, answered to an owner', async (_, call) => {
    expect(await status(call(member))).toBe(403);
    expect(await status(call(owner))).toBe(200);
  });
});

describe('takedowns and cases', () => {
  it('counts copyright strikes, closes at three, and says so', async () => {
    const s = service.cloud.orgs;
    const texts: string[] = [];
    for (let i = 0; i < 3; i++) {
      const id = s.addReport({ reason: 'copyright', link: { token: `t${i}`, title: `Song ${i}`, email: 'mem@x.org', userId: memberId } });
      const a = (await owner.takedown(`t${i}`, 'copyright'))!;
      await owner.settle(id, 'actioned', 'done');
      texts.push(takedownText('copyright', a, true));
    }
    expect(texts).toEqual([
      'Took the link down. 1 strike on the account. We emailed the person who shared it.',
      'Took the link down. 2 strikes on the account. We emailed the person who shared it.',
      'Took the link down. 3 strikes on the account. The account is closed. We emailed the person who shared it.',
    ]);
    expect((await owner.user(memberId)).moderation).toMatchObject({ strikes: 3, bannedAt: expect.any(Number) });
  });

  it.each([
    ['csam', { strikes: 0, banned: true, told: false }, true, "Took the link down. The account is closed. Its uploads are kept as evidence: report it to NCMEC's CyberTipline and record the number under Cases."],
    ['abuse', { strikes: 0, banned: false, told: false }, true, "Took the link down. Couldn't email the person who shared it: tell them by hand."],
    ['abuse', { strikes: 0, banned: false, told: false }, false, 'Took the link down.'],
  ])('a %s takedown answered %j (sharer known: %s)', (reason, answer, known, text) => expect(takedownText(reason, answer, known)).toBe(text));

  it("won't close a reported case younger than a year, and releases a hold at once", async () => {
    const s = service.cloud.orgs;
    const young = s.addCase({ email: 'mem@x.org', reason: 'csam_report', objects: [{ size: 10 }] });
    await owner.recordCase(young, 'NCMEC-1');
    expect(await status(owner.closeCase(young))).toBe(409);
    const old = s.addCase({ email: 'old@x.org', reason: 'csam_report', ncmecReportId: 'N-2', reportedAt: 1, keepUntil: Date.now() - 1000 });
    expect(await status(owner.closeCase(old))).toBe(200);
    await owner.hold(memberId, 'Court order 7', 30);
    const hold = (await owner.cases()).find((c) => c.reason.startsWith('legal_hold'))!;
    expect(await status(owner.closeCase(hold.id))).toBe(200);
  });
});

describe('impersonation tokens', () => {
  it('work as that person until ended, and name who is viewing', async () => {
    const token = (await owner.impersonate(memberId)) as string;
    const me = () => fetch(`${service.url}/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
    expect(await (await me()).json()).toMatchObject({ user: { email: 'mem@x.org' }, impersonatedBy: { email: 'own@q.org' } });
    expect((await fetch(`${service.url}/v1/impersonation/end`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } })).status).toBe(204);
    expect((await me()).status).toBe(401);
  });

  it('end within the hour', async () => {
    const token = (await owner.impersonate(memberId)) as string;
    const i = service.cloud.orgs.impersonations.get(token)!;
    expect(i.until - Date.now()).toBeLessThanOrEqual(3600_000);
    i.until = Date.now() - 1;
    expect((await fetch(`${service.url}/v1/me`, { headers: { Authorization: `Bearer ${token}` } })).status).toBe(401);
  });
});
