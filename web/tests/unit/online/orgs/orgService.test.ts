// The organisation calls against the service stand-in: who may call what, deleting in calls of
// at most 100, e-mail limits, domains, and the record people's actions leave.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, type StandIn } from '../../../../../tools/service-standin/standin.mjs';
import { CloudError, createCloudClient, type CloudRequest } from '../../../../src/online/client';
import { joinOrg, orgApi, PartialDelete } from '../../../../src/online/orgs/orgApi';

let service: StandIn;
let as: (token: string) => CloudRequest;
let admin: { userId: string; token: string };
let member: { userId: string; token: string };
let viewer: { userId: string; token: string };
let otherAdmin: { userId: string; token: string };
let orgId: string;

beforeEach(async () => {
  service = await startStandIn();
  as = (token) => createCloudClient({ base: service.url, token: async () => token, sendVersion: false });
  const c = service.cloud;
  admin = c.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  member = c.addAccount({ email: 'bob@school.edu', name: 'Bob' });
  viewer = c.addAccount({ email: 'vic@school.edu', name: 'Vic' });
  otherAdmin = c.addAccount({ email: 'oz@other.org', name: 'Oz' });
  orgId = c.orgs.addOrg({ name: 'Biology', admins: [admin.userId] });
  c.orgs.addMember(orgId, member.userId, 'member');
  c.orgs.addMember(orgId, viewer.userId, 'viewer');
  c.orgs.addOrg({ name: 'Other', admins: [otherAdmin.userId] });
});
afterEach(async () => {
  await service.close();
});

const status = (p: Promise<unknown>) =>
  p.then(
    () => 200,
    (e: unknown) => {
      const c = e instanceof PartialDelete ? e.cause : e;
      return c instanceof CloudError ? c.status : -1;
    },
  );

describe('who may call what', () => {
  const adminCalls: [string, (api: ReturnType<typeof orgApi>) => Promise<unknown>][] = [
    ['members', (a) => a.members()],
    ['invites', (a) => a.invites()],
    ['make a code', (a) => a.makeInvite({ role: 'member' })],
    ['domains', (a) => a.domains()],
    ['settings', (a) => a.change({ name: 'X' })],
    ['usage', (a) => a.usage()],
    ['files', (a) => a.files('size', 0)],
    ['delete files', (a) => a.deleteFiles(['f'], false)],
    ['links', (a) => a.links(0)],
    ['activity', (a) => a.activity(null)],
  ];

  it.each(adminCalls)('%s: the admin 200, members, viewers and other admins 403 or 404', async (_, call) => {
    expect(await status(call(orgApi(orgId, as(admin.token))))).toBe(200);
    expect(await status(call(orgApi(orgId, as(member.token))))).toBe(403);
    expect(await status(call(orgApi(orgId, as(viewer.token))))).toBe(403);
    expect([403, 404]).toContain(await status(call(orgApi(orgId, as(otherAdmin.token)))));
  });

  it('gives an admin who must use two-step and has not needsTwoFactor and no admin route', async () => {
    await orgApi(orgId, as(admin.token)).change({ adminTwoFactor: true });
    const api = orgApi(orgId, as(admin.token));
    expect(await api.record()).toMatchObject({ full: true, needsTwoFactor: true });
    const e = await api.members().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CloudError);
    expect((e as CloudError).status).toBe(403);
  });

  it('gives members the short record and admins the full one', async () => {
    expect(await orgApi(orgId, as(member.token)).record()).toMatchObject({ full: false, name: 'Biology' });
    expect(await orgApi(orgId, as(admin.token)).record()).toMatchObject({ full: true, storage: { poolBytes: 100e9 } });
  });
});

describe('joining, leaving and codes', () => {
  it('joins with a code, counts its uses and refuses it when used up', async () => {
    const newcomer = service.cloud.addAccount({ email: 'new@x.org', name: 'New' });
    const third = service.cloud.addAccount({ email: 'third@x.org', name: 'Third' });
    const api = orgApi(orgId, as(admin.token));
    await api.makeInvite({ role: 'viewer', maxUses: 1 });
    const [code] = await api.invites();
    expect(code.code).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(await joinOrg(code.code, as(newcomer.token))).toMatchObject({ name: 'Biology' });
    expect((await api.members()).find((m) => m.userId === newcomer.userId)).toMatchObject({ role: 'viewer', via: 'invite' });
    expect(await status(joinOrg(code.code, as(third.token)))).toBe(410);
  });

  it("won't let the last admin leave", async () => {
    const e = await orgApi(orgId, as(admin.token)).removeMember(admin.userId).catch((x: unknown) => x);
    expect((e as CloudError).status).toBe(409);
  });

  it('sends e-mails up to the per-minute limit and hands back the rest', async () => {
    service.cloud.orgs.emailPerMinute = 3;
    const api = orgApi(orgId, as(admin.token));
    await api.makeInvite({ role: 'member' });
    const [code] = await api.invites();
    const to = ['a@x.org', 'b@x.org', 'c@x.org', 'd@x.org', 'e@x.org'];
    expect(await api.emailInvite(code.code, to)).toEqual({ sent: to.slice(0, 3), notSent: to.slice(3) });
    expect(service.cloud.mailbox.filter((m: { kind: string }) => m.kind === 'invite').map((m: { to: string }) => m.to)).toEqual(to.slice(0, 3));
  });
});

describe('domains', () => {
  it('verifies only once the record is there, and encodes the domain in the path', async () => {
    const api = orgApi(orgId, as(admin.token));
    await api.addDomain('school.edu');
    expect(await status(api.verifyDomain('school.edu'))).toBe(400);
    service.cloud.orgs.dnsPresent.add('school.edu');
    await api.verifyDomain('school.edu');
    await api.changeDomain('school.edu', { autoJoin: true });
    expect(await api.domains()).toMatchObject([{ domain: 'school.edu', verified: true, autoJoin: true }]);
    // A segment with a slash stays one segment: it can't reach another route.
    expect(await status(api.verifyDomain('school.edu/../../members'))).toBe(404);
    expect(service.requests.at(-1)!.path).toBe(`/v1/orgs/${orgId}/domains/school.edu%2F..%2F..%2Fmembers/verify`);
  });
});

describe('deleting files', () => {
  it('deletes 130 files in two calls, keeps the linked ones and counts them', async () => {
    service.cloud.orgs.addFiles(orgId, Array.from({ length: 130 }, (_, i) => ({ name: `f${i}`, size: 1000, uploader: member.userId, linked: i % 10 === 0 })));
    const api = orgApi(orgId, as(admin.token));
    const ids = [...(await api.files('size', 0)), ...(await api.files('size', 100))].map((f) => f.id);
    expect(ids).toHaveLength(130);
    expect(await api.deleteFiles(ids, false)).toEqual({ deleted: 117, freedBytes: 117_000, kept: 13 });
    expect(service.cloud.orgs.deleteCalls).toEqual([100, 30]);
  });

  it('stops at a failing call and says what the earlier calls deleted', async () => {
    service.cloud.orgs.addFiles(orgId, Array.from({ length: 150 }, (_, i) => ({ name: `f${i}`, size: 10 })));
    const api = orgApi(orgId, as(admin.token));
    const ids = [...(await api.files('oldest', 0)), ...(await api.files('oldest', 100))].map((f) => f.id);
    // The first call goes through, the second fails.
    let calls = 0;
    const failing: CloudRequest = async (method, path, body) => {
      if (path.endsWith('/files/delete') && ++calls === 2) throw new CloudError(500, 'boom', 'It broke.');
      return as(admin.token)(method, path, body);
    };
    const e = await orgApi(orgId, failing).deleteFiles(ids, false).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(PartialDelete);
    expect((e as PartialDelete).done).toEqual({ deleted: 100, freedBytes: 1000, kept: 0 });
    expect((e as PartialDelete).message).toBe('It broke.');
  });
});

describe('the activity record', () => {
  it('pages with before, newest first, each page older than the last', async () => {
    service.cloud.orgs.activityPage = 3;
    for (let i = 0; i < 7; i++) service.cloud.orgs.record(orgId, admin.userId, 'domain.add', null, { domain: `d${i}.org` });
    const api = orgApi(orgId, as(admin.token));
    const seen: string[] = [];
    let before: string | null = null;
    do {
      const page: Awaited<ReturnType<typeof api.activity>> = await api.activity(before);
      seen.push(...page.entries.map((e) => String(e.detail.domain)));
      before = page.next;
    } while (before);
    expect(seen).toEqual(['d6.org', 'd5.org', 'd4.org', 'd3.org', 'd2.org', 'd1.org', 'd0.org']);
  });
});
