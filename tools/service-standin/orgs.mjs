// The stand-in's organisations and owners' console: members, invite codes, e-mail domains,
// shared storage (files, links, usage), the activity record, and the owners' routes
// (figures, waitlist, accounts, impersonation, relay months, reports, takedowns, cases, audit).
// It refuses what the real service would: "/v1/admin/*" to anyone not an owner; an
// organisation's admin routes to its members and viewers, to outsiders, and to an admin who
// must use two-step sign-in and hasn't turned it on.
import { randomBytes } from 'node:crypto';

const token = (n = 12) => randomBytes(n).toString('base64url');
const DAY = 86_400_000;
const GB = 1e9;
const CODE_CHARS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

function inviteCode() {
  const bytes = randomBytes(12);
  const chars = [...bytes].map((b) => CODE_CHARS[b % CODE_CHARS.length]).join('');
  return `${chars.slice(0, 4)}-${chars.slice(4, 8)}-${chars.slice(8, 12)}`;
}

const LEAVING = {
  person: 'Files you share in this organization go with you if you leave.',
  org: 'Files you share in this organization stay with it if you leave.',
};

export const ORG_ROUTES = [
  '/v1/orgs/join',
  '/v1/orgs/:id',
  '/v1/orgs/:id/members',
  '/v1/orgs/:id/members/:userId',
  '/v1/orgs/:id/invites',
  '/v1/orgs/:id/invites/:code',
  '/v1/orgs/:id/invites/:code/email',
  '/v1/orgs/:id/domains',
  '/v1/orgs/:id/domains/:domain',
  '/v1/orgs/:id/domains/:domain/verify',
  '/v1/orgs/:id/usage',
  '/v1/orgs/:id/files',
  '/v1/orgs/:id/files/delete',
  '/v1/orgs/:id/links',
  '/v1/orgs/:id/links/:token/off',
  '/v1/orgs/:id/links/:token',
  '/v1/orgs/:id/activity',
  '/v1/impersonation/end',
  '/v1/admin/stats',
  '/v1/admin/waitlist',
  '/v1/admin/orgs',
  '/v1/admin/orgs/:id',
  '/v1/admin/orgs/:id/members',
  '/v1/admin/users',
  '/v1/admin/users/:id',
  '/v1/admin/users/:id/:action',
  '/v1/admin/relay',
  '/v1/admin/reports',
  '/v1/admin/reports/:id',
  '/v1/admin/links/:token/takedown',
  '/v1/admin/links/:token/restore',
  '/v1/admin/cases',
  '/v1/admin/cases/:id',
  '/v1/admin/audit',
];

const refuse = (send, status, error, message) => send(status, { error, message });

export class Orgs {
  constructor(cloud) {
    this.cloud = cloud;
    this.reset();
  }

  reset() {
    this.orgs = new Map(); // id -> org
    this.dnsPresent = new Set(); // domains whose proving record "exists"
    this.emailPerMinute = 20;
    this.emailsSent = []; // times of e-mailed invites, for the per-minute limit
    this.activityPage = 50;
    this.impersonations = new Map(); // token -> {userId, by, until}
    this.waitlist = [];
    this.stats = { week: { signups: 0, waitlist: 0 }, month: { signups: 0, waitlist: 0 }, maxAccounts: null, storageBytes: 0, signupMode: 'open' };
    this.relayMonths = new Map(); // "YYYY-MM" -> month
    this.reports = [];
    this.takedownLinks = new Map(); // token -> {token, title, userId, removedAt, removedReason, revokedAt}
    this.cases = [];
    this.audit = [];
    this.strikes = new Map(); // userId -> n
    this.banned = new Map(); // userId -> ms
    this.tellFails = false;
    this.deleteCalls = [];
  }

  // --- test controls ---

  /** Makes an organisation with these admins (user ids); answers its id. */
  addOrg({ name, admins = [], poolBytes = 100 * GB, perPersonBytes = null, keeps = 'org', uploads = 'members', warnings = [] }) {
    const id = `org_${token(6)}`;
    const org = {
      id, name, poolBytes, perPersonBytes, keeps, uploads, warnings,
      adminTwoFactor: false, sharingOff: false,
      members: new Map(), invites: new Map(), domains: new Map(), files: [], links: [], activity: [], seq: 0,
    };
    this.orgs.set(id, org);
    for (const userId of admins) this.addMember(id, userId, 'admin', 'admin');
    return id;
  }

  addMember(orgId, userId, role = 'member', via = 'admin', joinedAt = Date.now()) {
    this.orgs.get(orgId).members.set(userId, { role, via, joinedAt, limitBytes: null });
  }

  /** Stored files: {name, size, uploader (user id) or null, handedOver, linked, createdAt}. */
  addFiles(orgId, files) {
    const org = this.orgs.get(orgId);
    for (const f of files) org.files.push({ id: `f_${token(6)}`, name: f.name, size: f.size ?? 1000, uploader: f.uploader ?? null, handedOver: !!f.handedOver, linked: !!f.linked, createdAt: f.createdAt ?? Date.now() });
  }

  addLinks(orgId, links) {
    const org = this.orgs.get(orgId);
    for (const l of links) {
      const t = l.token ?? token(9);
      org.links.push({ token: t, title: l.title ?? '', url: `${this.cloud.baseUrl}/s/${t}`, maker: l.maker ?? null, handedOver: !!l.handedOver, createdAt: l.createdAt ?? Date.now(), revokedAt: l.revokedAt ?? null, removedAt: l.removedAt ?? null, answers: l.answers ?? 0 });
    }
  }

  /** Adds a raw activity entry (benchmarks and tests of the record's shapes). */
  record(orgId, actorId, action, target = null, detail = {}, at = Date.now()) {
    const org = this.orgs.get(orgId);
    org.seq += 1;
    org.activity.push({ id: `a${String(org.seq).padStart(8, '0')}`, at, actorId, action, targetId: target, detail });
  }

  /** A report of a shared link, for the owners' Safety tab. */
  addReport({ reason = 'copyright', details = '', contact = '', link = null }) {
    const id = `r_${token(6)}`;
    if (link) this.takedownLinks.set(link.token, { removedAt: null, removedReason: null, revokedAt: null, ...link });
    this.reports.push({ id, reason, createdAt: Date.now(), details, contact, status: 'open', resolution: '', linkToken: link?.token ?? null });
    return id;
  }

  addCase({ userId = null, email = null, reason = 'csam_match', createdAt = Date.now(), objects = [], keepUntil = null, ncmecReportId = null, reportedAt = null }) {
    const id = `c_${token(6)}`;
    this.cases.push({ id, userId, email, reason, createdAt, objects, keepUntil, ncmecReportId, reportedAt });
    return id;
  }

  // --- helpers ---

  #account(userId) {
    return this.cloud.accountById(userId);
  }
  #person(userId) {
    const a = userId ? this.#account(userId) : null;
    return a ? { name: a.name, email: a.email } : null;
  }
  #log(org, actorId, action, targetId = null, detail = {}) {
    this.record(org.id, actorId, action, targetId, detail);
  }
  #audit(actorId, action, target, detail = {}) {
    this.audit.push({ id: `au_${token(6)}`, at: Date.now(), action, target, actor: this.#account(actorId)?.email ?? actorId, detail });
  }
  #used(org, userId) {
    return org.files.filter((f) => f.uploader === userId && !f.handedOver).reduce((s, f) => s + f.size, 0);
  }
  #usedAll(org) {
    return org.files.reduce((s, f) => s + f.size, 0);
  }
  #limit(org, userId) {
    const m = org.members.get(userId);
    return m?.limitBytes ?? org.perPersonBytes ?? null;
  }
  #needsTwoFactor(org, userId) {
    return org.adminTwoFactor && !this.#account(userId)?.twoFactor?.on;
  }

  #canUpload(org, m) {
    return m.role === 'admin' || (m.role === 'member' && org.uploads === 'members');
  }

  /** Whether a member may put an upload in the organisation's storage now. */
  canStore(orgId, userId) {
    const org = this.orgs.get(orgId);
    const m = org?.members.get(userId);
    return !!m && this.#canUpload(org, m) && this.#usedAll(org) < org.poolBytes;
  }

  /** The organisations entries of an account record ("/v1/me"). */
  entriesOf(userId) {
    this.#joinByDomain(userId);
    const out = [];
    for (const org of this.orgs.values()) {
      const m = org.members.get(userId);
      if (!m) continue;
      const limit = this.#limit(org, userId);
      out.push({
        id: org.id, name: org.name, role: m.role, keeps: org.keeps, active: true,
        storage: { usedBytes: this.#used(org, userId), perPersonBytes: limit, full: this.#usedAll(org) >= org.poolBytes, canUpload: this.#canUpload(org, m) },
      });
    }
    return out;
  }

  isOwner(userId) {
    return this.#account(userId)?.owner === true;
  }

  // People at a verified domain with joining by sign-in on become members when they sign in.
  #joinByDomain(userId) {
    const a = this.#account(userId);
    if (!a?.emailVerified) return;
    const host = a.email.split('@')[1]?.toLowerCase() ?? '';
    for (const org of this.orgs.values()) {
      if (org.members.has(userId)) continue;
      for (const d of org.domains.values()) {
        if (d.verified && d.autoJoin && (host === d.domain || host.endsWith(`.${d.domain}`))) {
          org.members.set(userId, { role: d.role ?? 'member', via: 'domain', joinedAt: Date.now(), limitBytes: null });
          this.#log(org, userId, 'member.join', null, { via: 'domain' });
          break;
        }
      }
    }
  }

  /** The session of an impersonation token: {userId, by}, or null (an ended or expired one too). */
  impersonation(tok) {
    const i = this.impersonations.get(tok);
    if (!i) return null;
    if (i.until <= Date.now()) {
      this.impersonations.delete(tok);
      return null;
    }
    return i;
  }

  // --- routes ---

  route(method, route, seg, url, b, userId, tok, send) {
    const part = (i) => {
      try {
        return decodeURIComponent(seg[i] ?? '');
      } catch {
        return '';
      }
    };
    if (route === '/v1/impersonation/end' && method === 'POST') {
      if (!this.impersonations.delete(tok)) return refuse(send, 400, 'not_impersonating', "You aren't viewing as anyone.");
      return send(204);
    }
    if (route.startsWith('/v1/admin/')) {
      if (!this.isOwner(userId)) return refuse(send, 403, 'forbidden', "Only Quorvel's owners can do that.");
      return this.#admin(method, route, part, url, b, userId, send);
    }
    if (route === '/v1/orgs/join' && method === 'POST') return this.#join(b, userId, send);
    const org = this.orgs.get(part(3));
    const me = org?.members.get(userId);
    if (!org || !me) return refuse(send, 404, 'no_org', "That organization doesn't exist, or you aren't in it.");
    if (route === '/v1/orgs/:id' && method === 'GET') return send(200, { org: this.#record(org, userId, me) });
    // Leaving is everyone's own affair.
    if (route === '/v1/orgs/:id/members/:userId' && method === 'DELETE' && part(5) === userId) {
      const admins = [...org.members.values()].filter((m) => m.role === 'admin').length;
      if (me.role === 'admin' && admins === 1) return refuse(send, 409, 'last_admin', 'An organization needs an admin. Make someone else an admin first.');
      this.#leave(org, userId);
      this.#log(org, userId, 'member.leave');
      return send(204);
    }
    if (me.role !== 'admin') return refuse(send, 403, 'forbidden', 'Only admins of this organization can do that.');
    if (this.#needsTwoFactor(org, userId)) return refuse(send, 403, 'two_factor_required', 'This organization requires its admins to use two-step sign-in. Turn it on under Account first.');
    return this.#orgAdmin(method, route, part, url, b, userId, org, send);
  }

  #record(org, userId, me) {
    const usedBytes = this.#usedAll(org);
    if (me.role === 'admin') {
      return {
        name: org.name, warnings: this.#warnings(org),
        storage: { usedBytes, poolBytes: org.poolBytes, perPersonBytes: org.perPersonBytes, uploads: org.uploads, keeps: org.keeps },
        adminTwoFactor: org.adminTwoFactor, sharingOff: org.sharingOff, needsTwoFactor: this.#needsTwoFactor(org, userId),
      };
    }
    const limit = this.#limit(org, userId);
    const mine = this.#used(org, userId);
    const canUpload = me.role === 'member' && org.uploads === 'members';
    const room = Math.max(0, Math.min(org.poolBytes - usedBytes, limit === null ? Infinity : limit - mine));
    return { name: org.name, keeps: org.keeps, sharingOff: org.sharingOff, storage: { canUpload, usedBytes: mine, perPersonBytes: limit, roomBytes: room, full: usedBytes >= org.poolBytes } };
  }

  #warnings(org) {
    const out = [...org.warnings];
    if (this.#usedAll(org) >= org.poolBytes) out.push({ key: 'full', level: 'critical', title: 'The storage is full', text: 'New share links stay on people’s devices until you make room.' });
    return out;
  }

  #leave(org, userId) {
    org.members.delete(userId);
    for (const f of org.files) {
      if (f.uploader !== userId) continue;
      if (org.keeps === 'org') f.handedOver = true;
    }
    if (org.keeps === 'person') org.files = org.files.filter((f) => f.uploader !== userId);
  }

  #join(b, userId, send) {
    const code = String(b.code ?? '').trim().toUpperCase();
    for (const org of this.orgs.values()) {
      const inv = org.invites.get(code);
      if (!inv) continue;
      if ((inv.maxUses !== null && inv.uses >= inv.maxUses) || (inv.expiresAt !== null && inv.expiresAt <= Date.now())) {
        return refuse(send, 410, 'invite_used_up', 'That invite code has been used up or has ended. Ask for a new one.');
      }
      if (org.members.has(userId)) return refuse(send, 409, 'already_member', `You're already in ${org.name}.`);
      inv.uses += 1;
      org.members.set(userId, { role: inv.role, via: 'invite', joinedAt: Date.now(), limitBytes: null });
      this.#log(org, userId, 'member.join', null, { code, via: 'invite' });
      return send(200, { org: { name: org.name }, leaving: LEAVING[org.keeps] });
    }
    return refuse(send, 404, 'no_invite', "That invite code doesn't work. Check it and try again.");
  }

  #orgAdmin(method, route, part, url, b, userId, org, send) {
    const log = (...a) => this.#log(org, userId, ...a);
    if (route === '/v1/orgs/:id' && method === 'PUT') {
      const detail = {};
      if (typeof b.name === 'string') {
        if (!b.name.trim()) return refuse(send, 400, 'bad_name', 'Give the organization a name.');
        org.name = b.name.trim();
        detail.name = org.name;
      }
      for (const key of ['adminTwoFactor', 'sharingOff']) if (typeof b[key] === 'boolean') org[key] = detail[key] = b[key];
      if ('perPersonBytes' in b) {
        if (b.perPersonBytes !== null && !(Number.isSafeInteger(b.perPersonBytes) && b.perPersonBytes >= 0)) return refuse(send, 400, 'bad_limit', 'That limit is not a size.');
        if (b.perPersonBytes !== org.perPersonBytes) org.perPersonBytes = detail.perPersonBytes = b.perPersonBytes;
      }
      if (b.uploads === 'members' || b.uploads === 'admins') if (b.uploads !== org.uploads) org.uploads = detail.uploads = b.uploads;
      if (b.keeps === 'org' || b.keeps === 'person') if (b.keeps !== org.keeps) org.keeps = detail.keeps = b.keeps;
      log('org.settings', null, detail);
      return send(204);
    }
    if (route === '/v1/orgs/:id/members' && method === 'GET') {
      const members = [...org.members].map(([id, m]) => {
        const a = this.#account(id);
        return { userId: id, name: a?.name ?? '', email: a?.email ?? '', role: m.role, via: m.via, joinedAt: m.joinedAt, usedBytes: this.#used(org, id), limitBytes: m.limitBytes, effectiveLimitBytes: this.#limit(org, id) };
      });
      return send(200, { members });
    }
    if (route === '/v1/orgs/:id/members/:userId') {
      const target = part(5);
      const m = org.members.get(target);
      if (!m) return refuse(send, 404, 'no_member', "That person isn't in the organization.");
      if (method === 'PUT') {
        const detail = {};
        if (b.role !== undefined) {
          if (!['admin', 'member', 'viewer'].includes(b.role)) return refuse(send, 400, 'bad_role', 'That role does not exist.');
          m.role = detail.role = b.role;
        }
        if ('limitBytes' in b) {
          if (b.limitBytes !== null && !(Number.isSafeInteger(b.limitBytes) && b.limitBytes >= 0)) return refuse(send, 400, 'bad_limit', 'That limit is not a size.');
          m.limitBytes = detail.limitBytes = b.limitBytes;
        }
        log('member.change', target, detail);
        return send(204);
      }
      if (method === 'DELETE') {
        this.#leave(org, target);
        log('member.remove', target);
        return send(204);
      }
    }
    if (route === '/v1/orgs/:id/invites' && method === 'GET') return send(200, { invites: [...org.invites.values()] });
    if (route === '/v1/orgs/:id/invites' && method === 'POST') {
      if (b.role !== 'member' && b.role !== 'viewer') return refuse(send, 400, 'bad_role', 'A code makes people members or viewers.');
      if (b.maxUses !== undefined && !(Number.isSafeInteger(b.maxUses) && b.maxUses >= 1)) return refuse(send, 400, 'bad_uses', 'Uses must be a whole number, at least 1.');
      if (b.expiresInDays !== undefined && !(Number.isSafeInteger(b.expiresInDays) && b.expiresInDays >= 1)) return refuse(send, 400, 'bad_days', 'That is not a number of days.');
      const code = inviteCode();
      const inv = { code, role: b.role, uses: 0, maxUses: b.maxUses ?? null, expiresAt: b.expiresInDays ? Date.now() + b.expiresInDays * DAY : null, note: typeof b.note === 'string' ? b.note : '' };
      org.invites.set(code, inv);
      log('invite.create', null, { code, maxUses: inv.maxUses, expiresAt: inv.expiresAt });
      return send(200, { invite: inv });
    }
    if (route === '/v1/orgs/:id/invites/:code' && method === 'DELETE') {
      if (!org.invites.delete(part(5))) return refuse(send, 404, 'no_invite', 'That code is already off.');
      log('invite.delete', null, { code: part(5) });
      return send(204);
    }
    if (route === '/v1/orgs/:id/invites/:code/email' && method === 'POST') {
      const inv = org.invites.get(part(5));
      if (!inv) return refuse(send, 404, 'no_invite', 'That code is off.');
      const emails = Array.isArray(b.emails) ? b.emails.filter((e) => typeof e === 'string' && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(e)) : [];
      if (emails.length === 0 || emails.length > 100) return refuse(send, 400, 'bad_emails', 'Send to 1 to 100 addresses at a time.');
      const now = Date.now();
      this.emailsSent = this.emailsSent.filter((t) => t > now - 60_000);
      const room = Math.max(0, this.emailPerMinute - this.emailsSent.length);
      const sent = emails.slice(0, room);
      for (const to of sent) {
        this.emailsSent.push(now);
        this.cloud.mailbox.push({ to: to.toLowerCase(), kind: 'invite', code: inv.code, message: typeof b.message === 'string' ? b.message : '', used: false });
      }
      log('invite.email', null, { code: inv.code, count: sent.length });
      return send(200, { sent, notSent: emails.slice(room) });
    }
    if (route === '/v1/orgs/:id/domains' && method === 'GET') return send(200, { domains: [...org.domains.values()] });
    if (route === '/v1/orgs/:id/domains' && method === 'POST') {
      const domain = String(b.domain ?? '').trim().toLowerCase();
      if (!/^[a-z0-9-]+(\.[a-z0-9-]+)+$/.test(domain)) return refuse(send, 400, 'bad_domain', "That isn't a domain, like school.edu.");
      if (org.domains.has(domain)) return refuse(send, 409, 'domain_exists', 'That domain is already here.');
      org.domains.set(domain, { domain, verified: false, autoJoin: false, role: 'member', record: { type: 'TXT', name: `_quorvel.${domain}`, value: `quorvel-verify=${token(9)}` } });
      log('domain.add', null, { domain });
      return send(204);
    }
    if (route.startsWith('/v1/orgs/:id/domains/:domain')) {
      const d = org.domains.get(part(5));
      if (!d) return refuse(send, 404, 'no_domain', "That domain isn't here.");
      if (route.endsWith('/verify') && method === 'POST') {
        for (const other of this.orgs.values()) if (other !== org && other.domains.get(d.domain)?.verified) return refuse(send, 409, 'domain_taken', 'Another organization has verified that domain.');
        if (!this.dnsPresent.has(d.domain)) return refuse(send, 400, 'record_missing', "We couldn't find the record yet. It can take a while to show.");
        d.verified = true;
        log('domain.verify', null, { domain: d.domain });
        return send(204);
      }
      if (method === 'PUT') {
        if (!d.verified) return refuse(send, 409, 'not_verified', 'Verify the domain first.');
        if (typeof b.autoJoin === 'boolean') {
          d.autoJoin = b.autoJoin;
          log('domain.auto_join', null, { domain: d.domain, autoJoin: d.autoJoin });
        }
        if (b.role === 'member' || b.role === 'viewer') d.role = b.role;
        return send(204);
      }
      if (method === 'DELETE') {
        org.domains.delete(d.domain);
        log('domain.delete', null, { domain: d.domain });
        return send(204);
      }
    }
    if (route === '/v1/orgs/:id/usage' && method === 'GET') {
      const people = new Map();
      for (const [id] of org.members) people.set(id, { userId: id, member: true });
      for (const f of org.files) if (f.uploader && !f.handedOver && !people.has(f.uploader)) people.set(f.uploader, { userId: f.uploader, member: false });
      const rows = [...people.values()].map((p) => {
        const mine = org.files.filter((f) => f.uploader === p.userId && !f.handedOver);
        const a = this.#account(p.userId);
        return { ...p, name: a?.name ?? '', email: a?.email ?? '', files: mine.length, linkedFiles: mine.filter((f) => f.linked).length, bytes: mine.reduce((s, f) => s + f.size, 0), limitBytes: this.#limit(org, p.userId), ownLimitBytes: org.members.get(p.userId)?.limitBytes ?? null };
      });
      const handed = org.files.filter((f) => f.handedOver);
      if (handed.length) rows.push({ userId: null, name: org.name, email: '', member: false, files: handed.length, linkedFiles: handed.filter((f) => f.linked).length, bytes: handed.reduce((s, f) => s + f.size, 0), limitBytes: null, ownLimitBytes: null });
      return send(200, { people: rows });
    }
    if (route === '/v1/orgs/:id/files' && method === 'GET') {
      const sort = url.searchParams.get('sort') === 'oldest' ? 'oldest' : 'size';
      const limit = Math.min(100, Number(url.searchParams.get('limit')) || 100);
      const offset = Math.max(0, Number(url.searchParams.get('offset')) || 0);
      const sorted = [...org.files].sort(sort === 'size' ? (x, y) => y.size - x.size || x.createdAt - y.createdAt : (x, y) => x.createdAt - y.createdAt);
      const files = sorted.slice(offset, offset + limit).map((f) => ({ id: f.id, name: f.name, uploader: this.#person(f.uploader), handedOver: f.handedOver, createdAt: f.createdAt, linked: f.linked, size: f.size }));
      return send(200, { files });
    }
    if (route === '/v1/orgs/:id/files/delete' && method === 'POST') {
      const ids = Array.isArray(b.ids) ? b.ids.filter((x) => typeof x === 'string') : [];
      if (ids.length === 0 || ids.length > 100) return refuse(send, 400, 'too_many', 'Delete 1 to 100 files at a time.');
      this.deleteCalls.push(ids.length);
      const skipped = [];
      const names = [];
      let freed = 0;
      for (const id of ids) {
        const f = org.files.find((x) => x.id === id);
        if (!f) {
          skipped.push({ id, reason: 'missing' });
          continue;
        }
        if (f.linked && b.includeLinked !== true) {
          skipped.push({ id, reason: 'linked' });
          continue;
        }
        org.files = org.files.filter((x) => x !== f);
        freed += f.size;
        names.push(f.name);
      }
      if (names.length) log('files.delete', null, { deleted: names.length, freedBytes: freed, names });
      return send(200, { deleted: names.length, freedBytes: freed, skipped });
    }
    if (route === '/v1/orgs/:id/links' && method === 'GET') {
      const limit = Math.min(100, Number(url.searchParams.get('limit')) || 100);
      const offset = Math.max(0, Number(url.searchParams.get('offset')) || 0);
      return send(200, { links: org.links.slice(offset, offset + limit).map((l) => ({ ...l, maker: this.#person(l.maker) })) });
    }
    if (route.startsWith('/v1/orgs/:id/links/:token')) {
      const l = org.links.find((x) => x.token === part(5));
      if (!l) return refuse(send, 404, 'no_link', "That link isn't here.");
      if (route.endsWith('/off') && method === 'POST') {
        if (l.removedAt) return refuse(send, 409, 'taken_down', 'This link was taken down.');
        l.revokedAt = Date.now();
        log('link.off', null, { token: l.token, title: l.title });
        return send(204);
      }
      if (method === 'DELETE') {
        if (l.removedAt) return refuse(send, 409, 'taken_down', 'This link was taken down and stays on record.');
        org.links = org.links.filter((x) => x !== l);
        log('link.delete', null, { token: l.token, title: l.title });
        return send(204);
      }
    }
    if (route === '/v1/orgs/:id/activity' && method === 'GET') {
      const before = url.searchParams.get('before');
      // Ids grow with the record, so the page before a cursor is found by halving.
      let end = org.activity.length;
      if (before !== null) {
        let lo = 0;
        while (lo < end) {
          const mid = (lo + end) >> 1;
          if (org.activity[mid].id < before) lo = mid + 1;
          else end = mid;
        }
      }
      const older = org.activity.slice(Math.max(0, end - this.activityPage - 1), end);
      const page = older.slice(-this.activityPage).reverse();
      const entries = page.map((e) => ({ id: e.id, at: e.at, actor: this.#person(e.actorId), action: e.action, target: this.#person(e.targetId), detail: e.detail }));
      const next = end > page.length ? page[page.length - 1].id : null;
      return send(200, { entries, next });
    }
    return false;
  }

  // --- the owners' routes ---

  #adminOrg(org) {
    return { id: org.id, name: org.name, warnings: this.#warnings(org), storage: { usedBytes: this.#usedAll(org), poolBytes: org.poolBytes, keeps: org.keeps } };
  }

  #admin(method, route, part, url, b, userId, send) {
    if (route === '/v1/admin/stats' && method === 'GET') {
      const accounts = this.cloud.accounts.size;
      return send(200, { ...this.stats, accounts, waitlist: this.waitlist.length });
    }
    if (route === '/v1/admin/waitlist' && method === 'GET') return send(200, { waitlist: this.waitlist });
    if (route === '/v1/admin/orgs' && method === 'GET') return send(200, { orgs: [...this.orgs.values()].map((o) => this.#adminOrg(o)) });
    if (route.startsWith('/v1/admin/orgs/:id')) {
      const org = this.orgs.get(part(4));
      if (!org) return refuse(send, 404, 'no_org', "That organization doesn't exist.");
      if (route === '/v1/admin/orgs/:id' && method === 'GET') return send(200, { org: this.#adminOrg(org) });
      if (route === '/v1/admin/orgs/:id' && method === 'PUT') {
        if (b.keeps !== 'org' && b.keeps !== 'person') return refuse(send, 400, 'bad_keeps', 'Choose what leavers keep.');
        org.keeps = b.keeps;
        this.#audit(userId, 'org.keeps', org.name, { keeps: b.keeps });
        return send(204);
      }
      if (route === '/v1/admin/orgs/:id/members' && method === 'POST') {
        const a = this.cloud.accounts.get(String(b.email ?? '').trim().toLowerCase());
        if (!a) return refuse(send, 404, 'no_account', 'No account has that email.');
        if (b.role !== 'admin' && b.role !== 'member') return refuse(send, 400, 'bad_role', 'Add them as an admin or a member.');
        const m = org.members.get(a.userId);
        if (m) m.role = b.role;
        else this.addMember(org.id, a.userId, b.role, 'admin');
        this.#audit(userId, 'org.add', org.name, { email: a.email, role: b.role });
        return send(204);
      }
    }
    if (route === '/v1/admin/users' && method === 'GET') {
      const q = (url.searchParams.get('q') ?? '').trim().toLowerCase();
      const users = [...this.cloud.accounts.values()].filter((a) => !q || a.email.toLowerCase().includes(q) || a.name.toLowerCase().includes(q)).map((a) => ({ id: a.userId, name: a.name, email: a.email }));
      return send(200, { users });
    }
    if (route.startsWith('/v1/admin/users/:id')) {
      const a = this.#account(part(4));
      if (!a) return refuse(send, 404, 'no_account', "That account doesn't exist.");
      if (route === '/v1/admin/users/:id' && method === 'GET') {
        const organizations = [...this.orgs.values()].filter((o) => o.members.has(a.userId)).map((o) => ({ name: o.name, role: o.members.get(a.userId).role }));
        const used = [...this.orgs.values()].reduce((s, o) => s + this.#used(o, a.userId), 0);
        return send(200, {
          user: { id: a.userId, name: a.name, email: a.email, emailVerified: a.emailVerified, createdAt: a.createdAt ?? 0 },
          admin: a.owner === true,
          moderation: { bannedAt: this.banned.get(a.userId) ?? null, strikes: this.strikes.get(a.userId) ?? 0 },
          storage: { usedBytes: used },
          organizations,
        });
      }
      if (method !== 'POST') return false;
      const action = part(5);
      this.#audit(userId, `user.${action}`, a.email, action === 'ban' ? { reason: b.reason, preserve: !!b.preserve } : action === 'hold' ? { reference: b.reference, days: b.days } : {});
      switch (action) {
        case 'confirm-email':
          a.emailVerified = true;
          return send(204);
        case 'send-reset':
          this.cloud.mailbox.push({ to: a.email.toLowerCase(), kind: 'reset', code: String(100000 + Math.floor(Math.random() * 900000)), used: false });
          return send(204);
        case 'sign-out':
          for (const [t, u] of this.cloud.sessions) if (u === a.userId) this.cloud.sessions.delete(t);
          return send(204);
        case 'ban':
          if (a.owner) return refuse(send, 409, 'owner', "An owner's account can't be closed.");
          this.banned.set(a.userId, Date.now());
          if (b.preserve) this.addCase({ userId: a.userId, email: a.email, reason: String(b.reason ?? 'admin') });
          return send(204);
        case 'unban':
          this.banned.delete(a.userId);
          return send(204);
        case 'hold': {
          const days = Number.isSafeInteger(b.days) && b.days >= 1 && b.days <= 365 ? b.days : null;
          if (!days || !String(b.reference ?? '').trim()) return refuse(send, 400, 'bad_hold', 'Give the request and 1 to 365 days.');
          this.addCase({ userId: a.userId, email: a.email, reason: `legal_hold: ${String(b.reference).trim()}`, keepUntil: Date.now() + days * DAY });
          return send(204);
        }
        case 'impersonate': {
          if (a.owner) return refuse(send, 409, 'owner', "You can't view the app as another owner.");
          if (this.banned.has(a.userId)) return refuse(send, 409, 'closed', 'That account is closed.');
          const t = token(24);
          this.impersonations.set(t, { userId: a.userId, by: userId, until: Date.now() + 3600_000 });
          return send(200, { token: t });
        }
        default:
          return false;
      }
    }
    if (route === '/v1/admin/relay' && method === 'GET') {
      const month = url.searchParams.get('month') ?? '';
      if (!/^\d{4}-\d{2}$/.test(month)) return refuse(send, 400, 'bad_month', 'That is not a month.');
      return send(200, this.relayMonths.get(month) ?? { broadcasts: 0, hours: 0, destinationHours: 0, egressGb: 0, costCents: { measured: 0, worstCase: 0 }, peak: { copy: { n: 0, at: null }, encode: { n: 0 }, max: { copy: 10, encode: 2 } }, long: { overHours: 4, count: 0, hours: 0, list: [] }, live: [], payers: [], recent: [] });
    }
    if (route === '/v1/admin/reports' && method === 'GET') {
      const status = url.searchParams.get('status') ?? 'open';
      return send(200, { reports: this.reports.filter((r) => r.status === status).map((r) => this.#report(r)) });
    }
    if (route === '/v1/admin/reports/:id' && method === 'POST') {
      const r = this.reports.find((x) => x.id === part(4));
      if (!r) return refuse(send, 404, 'no_report', "That report doesn't exist.");
      if (!['open', 'actioned', 'dismissed'].includes(b.status)) return refuse(send, 400, 'bad_status', 'That is not a status.');
      r.status = b.status;
      r.resolution = String(b.resolution ?? '');
      this.#audit(userId, 'report.settle', r.id, { status: r.status });
      return send(204);
    }
    if (route.startsWith('/v1/admin/links/:token')) {
      const l = this.takedownLinks.get(part(4));
      if (!l) return refuse(send, 404, 'no_link', "That link doesn't exist.");
      if (route.endsWith('/takedown') && method === 'POST') {
        const reason = String(b.reason ?? '');
        if (!['copyright', 'csam', 'ncii', 'abuse', 'other'].includes(reason)) return refuse(send, 400, 'bad_reason', 'That is not a reason.');
        l.removedAt = Date.now();
        l.removedReason = reason;
        let strikes = this.strikes.get(l.userId) ?? 0;
        if (reason === 'copyright' && l.userId) this.strikes.set(l.userId, (strikes += 1));
        const banned = !!l.userId && (reason === 'csam' || strikes >= 3);
        if (banned) this.banned.set(l.userId, Date.now());
        if (reason === 'csam') this.addCase({ userId: l.userId, email: l.email, reason: 'csam_report', objects: [{ size: 1000 }] });
        this.#audit(userId, 'link.takedown', l.token, { reason });
        const told = reason !== 'csam' && !!l.email && !this.tellFails;
        return send(200, { strikes, banned, told });
      }
      if (route.endsWith('/restore') && method === 'POST') {
        l.removedAt = null;
        l.removedReason = null;
        this.#audit(userId, 'link.restore', l.token);
        return send(204);
      }
    }
    if (route === '/v1/admin/cases' && method === 'GET') return send(200, { cases: this.cases });
    if (route === '/v1/admin/cases/:id') {
      const c = this.cases.find((x) => x.id === part(4));
      if (!c) return refuse(send, 404, 'no_case', "That case doesn't exist.");
      if (method === 'POST') {
        const n = String(b.ncmecReportId ?? '').trim();
        if (!n) return refuse(send, 400, 'bad_number', 'Give the report number.');
        c.ncmecReportId = n;
        c.reportedAt = Date.now();
        c.keepUntil = Date.now() + 365 * DAY;
        this.#audit(userId, 'case.report', c.id, { ncmecReportId: n });
        return send(204);
      }
      if (method === 'DELETE') {
        const hold = c.reason.startsWith('legal_hold');
        if (!hold && (c.keepUntil === null || c.keepUntil > Date.now())) return refuse(send, 409, 'kept', 'A case is kept a year from its report before it can be closed.');
        this.cases = this.cases.filter((x) => x !== c);
        this.#audit(userId, hold ? 'case.release' : 'case.close', c.id);
        return send(204);
      }
    }
    if (route === '/v1/admin/audit' && method === 'GET') return send(200, { entries: [...this.audit].reverse() });
    return false;
  }

  #report(r) {
    const l = r.linkToken ? this.takedownLinks.get(r.linkToken) : null;
    return {
      id: r.id, reason: r.reason, createdAt: r.createdAt, details: r.details, contact: r.contact, status: r.status, resolution: r.resolution,
      link: l ? { token: l.token, title: l.title ?? '', email: l.email ?? null, userId: l.userId ?? null, removedAt: l.removedAt, removedReason: l.removedReason, revokedAt: l.revokedAt } : null,
    };
  }
}
