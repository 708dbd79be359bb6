// The stand-in's broadcast store as the upcoming and past stream lists see it: scheduling a
// video, listing scheduled streams and past watch pages, editing, cancelling, ending, retrying
// and deleting pages. Records carry the members the web application reads, by those names.
// Only a broadcast's owner sees or changes it; anyone else gets 404, as for a missing one.
import { randomBytes } from 'node:crypto';

const token = (n = 9) => randomBytes(n).toString('base64url');
const ACTIVE = new Set(['waiting', 'live']);
const CHAT_MODES = new Set(['anyone', 'signed-in', 'off']);
const ACCESS = new Set(['anyone', 'signed-in', 'org', 'invited']);
const MONTH_MS = 31 * 86_400_000;

const refuse = (send, status, error, message) => send(status, { error, message });
const text = (v, max) => (typeof v === 'string' ? v.trim().slice(0, max) : '');
const isTime = (v) => Number.isSafeInteger(v) && v > 0;

export const BROADCAST_ROUTES = [
  '/v1/broadcasts',
  '/v1/broadcasts/scheduled',
  '/v1/broadcasts/emails',
  '/v1/broadcasts/pages',
  '/v1/broadcasts/:id',
  '/v1/broadcasts/:id/watch',
  '/v1/broadcasts/:id/retry',
  '/v1/broadcasts/:id/page',
];

export class Broadcasts {
  constructor(cloud) {
    this.cloud = cloud;
    this.reset();
  }

  reset() {
    this.records = new Map(); // id -> {owner, record, invites}
    this.emails = new Map(); // userId -> on
    this.pageDeletes = { inFlight: 0, most: 0, delay: 0 };
  }

  // --- test controls ---

  /** Adds a record for an account as the service would have it; members not given take defaults. */
  add(userId, fields = {}) {
    const now = Date.now();
    const id = typeof fields.id === 'string' && fields.id ? fields.id : `b_${token()}`;
    const record = {
      id,
      kind: 'live',
      state: 'waiting',
      title: null,
      input: 'ts',
      startAt: null,
      startedAt: null,
      endedAt: null,
      createdAt: now,
      lastSeq: null,
      askedSeq: null,
      watchUrl: null,
      hostUrl: null,
      destinations: [],
      failure: null,
      durationSeconds: null,
      delayMinutes: 0,
      chatMode: 'anyone',
      chatSlow: 0,
      watchRewind: false,
      watchAccess: 'anyone',
      watchOrgId: null,
      watchCode: null,
      replayBytes: null,
      chargedSeconds: 0,
      ...fields,
    };
    record.id = id;
    if (fields.watch === true) Object.assign(record, this.#watchUrls(id));
    delete record.watch;
    this.records.set(id, { owner: userId, record, invites: Array.isArray(fields.invites) ? fields.invites.map(String) : [], retries: [] });
    return record;
  }

  /** What the store holds, for tests: the records and the most page deletions seen at once. */
  snapshot() {
    return { broadcasts: [...this.records.values()].map((e) => ({ ...e.record, retries: e.retries })), mostPageDeletesAtOnce: this.pageDeletes.most };
  }

  #watchUrls(id) {
    return { watchUrl: `${this.cloud.baseUrl}/w/${id}`, hostUrl: `${this.cloud.baseUrl}/w/${id}/host?k=${token(12)}` };
  }

  #mine(userId, id) {
    const e = this.records.get(id);
    return e && e.owner === userId ? e : null;
  }

  #list(userId, keep) {
    return [...this.records.values()].filter((e) => e.owner === userId && keep(e.record)).map((e) => e.record);
  }

  // --- routes (every one needs a session; `userId` is checked by the caller) ---

  async route(method, route, seg, b, userId, send) {
    let id = '';
    try {
      id = decodeURIComponent(seg[3] ?? '');
    } catch {
      return refuse(send, 404, 'no_broadcast', "That stream doesn't exist.");
    }
    if (route === '/v1/broadcasts' && method === 'POST') return this.#create(b, userId, send);
    if (route === '/v1/broadcasts' && method === 'GET') return send(200, { broadcasts: this.#list(userId, () => true) });
    if (route === '/v1/broadcasts/scheduled' && method === 'GET') {
      return send(200, { broadcasts: this.#list(userId, (r) => ACTIVE.has(r.state) || r.state === 'failed' || r.kind === 'video'), emails: this.emails.get(userId) ?? false });
    }
    if (route === '/v1/broadcasts/emails' && method === 'PUT') {
      if (typeof b.on !== 'boolean') return refuse(send, 400, 'bad_request', 'Say whether to send e-mails.');
      this.emails.set(userId, b.on);
      return send(200, { emails: b.on });
    }
    if (route === '/v1/broadcasts/pages' && method === 'GET') {
      return send(200, { broadcasts: this.#list(userId, (r) => r.watchUrl !== null) });
    }
    const e = this.#mine(userId, id);
    if (!e) return refuse(send, 404, 'no_broadcast', "That stream doesn't exist.");
    const r = e.record;
    if (route === '/v1/broadcasts/:id' && method === 'GET') return send(200, { broadcast: r });
    if (route === '/v1/broadcasts/:id' && method === 'PUT') return this.#edit(r, b, send);
    if (route === '/v1/broadcasts/:id' && method === 'DELETE') {
      // Cancelling a waiting stream or ending a live one; an ended one stays as it is.
      const now = Date.now();
      if (r.state === 'waiting') Object.assign(r, { state: 'cancelled', endedAt: now });
      else if (r.state === 'live') Object.assign(r, { state: 'ended', endedAt: now, destinations: r.destinations.map((d) => ({ ...d, state: 'ended' })) });
      return send(200, { broadcast: r });
    }
    if (route === '/v1/broadcasts/:id/watch' && method === 'GET') return send(200, { invites: e.invites });
    if (route === '/v1/broadcasts/:id/watch' && method === 'PUT') return this.#watch(e, b, send);
    if (route === '/v1/broadcasts/:id/retry' && method === 'POST') {
      if (r.state !== 'failed' || r.chargedSeconds > 0) return refuse(send, 409, 'not_retryable', "Only a stream that didn't go out can be sent again.");
      const problem = this.#timeProblem(b.startAt) ?? this.#destinationsProblem(b.destinations);
      if (problem) return refuse(send, 400, 'bad_request', problem);
      e.retries.push({ startAt: b.startAt, destinations: b.destinations });
      Object.assign(r, { state: 'waiting', startAt: b.startAt, failure: null, destinations: b.destinations.map((d) => ({ name: text(d.name, 120), state: 'waiting', error: null })) });
      return send(204);
    }
    if (route === '/v1/broadcasts/:id/page' && method === 'DELETE') {
      if (ACTIVE.has(r.state)) return refuse(send, 409, 'still_active', 'End the stream before deleting its page.');
      this.pageDeletes.inFlight++;
      this.pageDeletes.most = Math.max(this.pageDeletes.most, this.pageDeletes.inFlight);
      try {
        // Holding each deletion a moment lets a test see how many overlap.
        if (this.pageDeletes.delay > 0) await new Promise((done) => setTimeout(done, this.pageDeletes.delay));
      } finally {
        this.pageDeletes.inFlight--;
      }
      this.records.delete(id);
      return send(204);
    }
    return false;
  }

  #timeProblem(startAt) {
    if (!isTime(startAt)) return 'Choose a day and time.';
    if (startAt < Date.now() + 300_000) return 'Choose a time at least 5 minutes from now.';
    if (startAt > Date.now() + MONTH_MS) return 'Choose a time in the next month.';
    return null;
  }

  #destinationsProblem(list) {
    if (!Array.isArray(list)) return 'Name the places to stream to.';
    for (const d of list) {
      if (!d || typeof d !== 'object' || !text(d.name, 120) || !/^rtmps?:\/\//i.test(text(d.url, 2000)) || !text(d.key, 2000)) return 'Every place needs a name, an RTMP server and a stream key.';
    }
    return null;
  }

  #create(b, userId, send) {
    const kind = b.kind === 'video' ? 'video' : b.kind === 'live' ? 'live' : null;
    if (!kind) return refuse(send, 400, 'bad_request', 'Say whether this is a live stream or a scheduled video.');
    const problem = (kind === 'video' ? this.#timeProblem(b.startAt) : null) ?? this.#destinationsProblem(b.destinations ?? []);
    if (problem) return refuse(send, 400, 'bad_request', problem);
    if (kind === 'video' && (typeof b.timeZone !== 'string' || !b.timeZone)) return refuse(send, 400, 'bad_request', 'Name the time zone.');
    const fields = {
      kind,
      title: text(b.title, 120) || null,
      input: ['ts', 'web-h264', 'web'].includes(b.input) ? b.input : 'ts',
      startAt: kind === 'video' ? b.startAt : null,
      durationSeconds: kind === 'video' && Number.isFinite(b.durationSeconds) ? Math.ceil(b.durationSeconds) : null,
      delayMinutes: kind === 'live' && Number.isSafeInteger(b.delayMinutes) ? b.delayMinutes : 0,
      timeZone: kind === 'video' ? b.timeZone : null,
      destinations: (b.destinations ?? []).map((d) => ({ name: text(d.name, 120), state: 'waiting', error: null })),
    };
    const record = this.add(userId, fields);
    const e = this.records.get(record.id);
    e.targets = (b.destinations ?? []).map((d) => ({ name: text(d.name, 120), url: text(d.url, 2000), key: text(d.key, 2000) }));
    if (b.watch && typeof b.watch === 'object') this.#applyWatch(e, { watchOn: true, ...b.watch });
    return send(200, { broadcast: record });
  }

  #edit(r, b, send) {
    if ('startAt' in b) {
      if (r.state !== 'waiting') return refuse(send, 409, 'not_waiting', 'Only a stream that hasn\'t started can be moved.');
      const problem = this.#timeProblem(b.startAt);
      if (problem) return refuse(send, 400, 'bad_request', problem);
    }
    if ('title' in b && !text(b.title, 120)) return refuse(send, 400, 'bad_request', 'Give the stream a name.');
    if ('startAt' in b) r.startAt = b.startAt;
    if ('title' in b) r.title = text(b.title, 120);
    return send(204);
  }

  #applyWatch(e, b) {
    const r = e.record;
    if (b.watchOn === true && !r.watchUrl) Object.assign(r, this.#watchUrls(r.id));
    if (CHAT_MODES.has(b.chatMode)) r.chatMode = b.chatMode;
    if (Number.isFinite(b.chatSlow)) r.chatSlow = Math.min(600, Math.max(0, Math.round(b.chatSlow)));
    if (typeof b.rewind === 'boolean') r.watchRewind = b.rewind;
    if (ACCESS.has(b.access)) r.watchAccess = b.access;
    if ('orgId' in b) r.watchOrgId = typeof b.orgId === 'string' ? b.orgId : null;
    if ('code' in b) r.watchCode = typeof b.code === 'string' && b.code.trim() ? b.code.trim().slice(0, 40) : null;
    if (Array.isArray(b.invites)) e.invites = [...new Set(b.invites.map((x) => String(x).trim().toLowerCase()).filter(Boolean))];
  }

  #watch(e, b, send) {
    if (b.chatMode !== undefined && !CHAT_MODES.has(b.chatMode)) return refuse(send, 400, 'bad_request', 'Choose who can chat.');
    if (b.access !== undefined && !ACCESS.has(b.access)) return refuse(send, 400, 'bad_request', 'Choose who can watch.');
    this.#applyWatch(e, b);
    return send(200, { broadcast: e.record });
  }
}
