// The stand-in's broadcasts and watch pages: broadcast records of the signed-in owner (going
// live, scheduling, editing, cancelling, ending, retrying, deleting pages), piece uploads to
// signed storage addresses, an HLS playlist that FFmpeg makes from the pieces as they arrive (an
// event playlist while live, closed at the end), captions, passes and the chat.
// It checks what the real service would: only the owner reaches a broadcast (anyone else gets
// 404, as for a missing one); a start time lies 5 minutes to a month ahead; an invited stream's
// record, playlist, segments, captions and chat need a pass; only the host may send the chat's
// host frames.
import { spawn } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';

const token = (n = 12) => randomBytes(n).toString('base64url');
const PASS_MS = 6 * 3600_000;
const CHAT_KEEP = 200;
const SAY_MAX = 500;
const CHAT_AFTER_END_MS = 10 * 60_000;
const ACTIVE = new Set(['waiting', 'live']);
const CHAT_MODES = new Set(['anyone', 'signed-in', 'off']);
const ACCESS = new Set(['anyone', 'signed-in', 'org', 'invited']);
const AHEAD_MS = 5 * 60_000;
const MONTH_MS = 31 * 86_400_000;

export const BROADCAST_ROUTES = [
  '/v1/broadcasts',
  '/v1/broadcasts/scheduled',
  '/v1/broadcasts/emails',
  '/v1/broadcasts/pages',
  '/v1/broadcasts/:id',
  '/v1/broadcasts/:id/pieces',
  '/v1/broadcasts/:id/end',
  '/v1/broadcasts/:id/captions',
  '/v1/broadcasts/:id/watch',
  '/v1/broadcasts/:id/retry',
  '/v1/broadcasts/:id/page',
  '/__pieces/:id/:seq',
  '/v1/watch/:token',
  '/v1/watch/:token/pass',
  '/v1/watch/:token/playlist.m3u8',
  '/v1/watch/:token/captions',
  '/v1/watch/:token/chat/history',
  '/v1/watch/:token/hls/*',
];

const str = (v, max) => (typeof v === 'string' ? v.trim().slice(0, max) : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const refuse = (send, status, error, message) => send(status, { error, message });

function timeProblem(startAt) {
  if (!Number.isSafeInteger(startAt) || startAt <= 0) return 'Choose a day and time.';
  if (startAt < Date.now() + AHEAD_MS) return 'Choose a time at least 5 minutes from now.';
  if (startAt > Date.now() + MONTH_MS) return 'Choose a time in the next month.';
  return null;
}

function destinationsProblem(list) {
  if (!Array.isArray(list)) return 'Name the places to stream to.';
  const bad = (d) => !d || typeof d !== 'object' || !str(d.name, 120) || !/^rtmps?:\/\//i.test(str(d.url, 2000)) || !str(d.key, 2000);
  return list.some(bad) ? 'Every place needs a name, an RTMP server and a stream key.' : null;
}

const targets = (list) => list.map((d) => ({ name: str(d.name, 120), url: str(d.url, 2000), key: str(d.key, 2000), state: 'waiting', error: null }));

/** Cuts the received pieces, in order, into an HLS event playlist with FFmpeg (stream copy). */
class Packager {
  constructor(ffmpeg) {
    this.dir = mkdtempSync(join(tmpdir(), 'standin-hls-'));
    this.next = 0;
    this.held = new Map();
    this.closed = false;
    this.proc = spawn(ffmpeg, [
      '-hide_banner', '-loglevel', 'error', '-analyzeduration', '1000000', '-f', 'mpegts', '-i', 'pipe:0',
      '-map', '0', '-c', 'copy', '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0', '-hls_playlist_type', 'event', '-hls_flags', 'program_date_time',
      '-hls_segment_filename', join(this.dir, 'seg%d.ts'), join(this.dir, 'index.m3u8'),
    ], { stdio: ['pipe', 'ignore', 'pipe'] });
    this.errors = '';
    this.proc.stderr.on('data', (d) => (this.errors += d));
    this.proc.stdin.on('error', () => {});
    this.exited = new Promise((done) => this.proc.once('close', done));
  }

  /** Pieces are fed in number order; one that comes early waits for the ones before it. */
  add(seq, bytes) {
    if (this.closed || seq < this.next) return;
    this.held.set(seq, bytes);
    while (this.held.has(this.next)) {
      this.proc.stdin.write(this.held.get(this.next));
      this.held.delete(this.next);
      this.next += 1;
    }
  }

  /** Ends the input; FFmpeg writes the last segment and closes the playlist. */
  finish() {
    if (!this.closed) {
      this.closed = true;
      this.proc.stdin.end();
    }
    return this.exited;
  }

  playlist() {
    const file = join(this.dir, 'index.m3u8');
    return existsSync(file) ? readFileSync(file, 'utf8') : null;
  }

  segment(name) {
    if (!/^seg\d+\.ts$/.test(name)) return null;
    const file = join(this.dir, name);
    return existsSync(file) ? readFileSync(file) : null;
  }

  async dispose() {
    this.closed = true;
    this.proc.stdin.destroy();
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
    await this.exited;
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Broadcasts {
  constructor(cloud, { ffmpeg = 'ffmpeg' } = {}) {
    this.cloud = cloud;
    this.ffmpeg = ffmpeg;
    this.key = randomBytes(32);
    this.sockets = new WebSocketServer({ noServer: true });
    this.reset();
  }

  reset() {
    this.disposing = [...(this.disposing ?? []), ...[...(this.broadcasts?.values() ?? [])].map((b) => b.packager?.dispose())];
    for (const ws of this.sockets.clients) ws.terminate();
    this.broadcasts = new Map(); // id -> broadcast
    this.byToken = new Map(); // watch token -> id
    this.emails = new Map(); // userId -> bool
    this.pieceBytes = new Map(); // id -> Map(seq -> bytes)
    this.refusedFrames = [];
    this.pageDeletes = { inFlight: 0, most: 0, delay: 0 };
  }

  async close() {
    for (const ws of this.sockets.clients) ws.terminate();
    await Promise.all([...this.disposing, ...[...this.broadcasts.values()].map((b) => b.packager?.dispose())]);
    this.sockets.close();
  }

  // --- test controls ---

  /** The broadcast behind a watch token or an id. */
  get(idOrToken) {
    return this.broadcasts.get(idOrToken) ?? this.broadcasts.get(this.byToken.get(idOrToken));
  }

  /** Sets record members as the service would (state, askedSeq, destinations…). */
  patch(id, members) {
    Object.assign(this.broadcasts.get(id).rec, members);
  }

  /** The pieces received, by number. */
  piecesOf(id) {
    return this.pieceBytes.get(id) ?? new Map();
  }

  /** Waits until FFmpeg has closed the playlist of an ended broadcast. */
  async packaged(id) {
    await this.broadcasts.get(id)?.packager?.exited;
  }

  /**
   * Adds a record for an account as the service would hold it; members not given take
   * defaults, `watch: true` gives it a watch page and `invites` its invited viewers.
   */
  add(userId, fields = {}) {
    const { watch, invites, ...members } = fields;
    const b = this.#entry(userId, typeof members.id === 'string' && members.id ? members.id : `b_${token(9)}`, members);
    if (watch === true) this.#setWatch(b, Array.isArray(invites) ? { invites } : {});
    return this.#record(b);
  }

  /** What the store holds: the records, each with the retries asked of it, and the most page deletions seen at once. */
  snapshot() {
    return { broadcasts: [...this.broadcasts.values()].map((b) => ({ ...this.#record(b), retries: b.retries })), mostPageDeletesAtOnce: this.pageDeletes.most };
  }

  // --- records ---

  #record(b) {
    return { ...b.rec, destinations: b.rec.destinations.map((d) => ({ name: d.name, state: d.state, error: d.error })) };
  }

  #own(id, userId) {
    const b = this.broadcasts.get(id);
    return b && b.owner === userId ? b : null;
  }

  #phase(b) {
    if (b.rec.state === 'waiting') return 'waiting';
    if (b.rec.state === 'live') return 'live';
    return 'ended';
  }

  #setWatch(b, w) {
    const r = b.rec;
    if (!b.watch) {
      b.watch = { token: token(16), hostKey: token(18), invites: [] };
      this.byToken.set(b.watch.token, b.id);
      r.watchUrl = `${this.cloud.baseUrl}/w/${b.watch.token}`;
      r.hostUrl = `${r.watchUrl}?host=${b.watch.hostKey}`;
      r.chatMode ??= 'anyone';
      r.chatSlow ??= 0;
      r.watchRewind ??= false;
      r.watchAccess ??= 'anyone';
    }
    if (CHAT_MODES.has(w.chatMode)) r.chatMode = w.chatMode;
    if (num(w.chatSlow) !== null) r.chatSlow = Math.max(0, Math.min(600, Math.round(w.chatSlow)));
    if (typeof w.rewind === 'boolean') r.watchRewind = w.rewind;
    if (ACCESS.has(w.access)) r.watchAccess = w.access;
    if ('orgId' in w) r.watchOrgId = typeof w.orgId === 'string' ? w.orgId : null;
    if ('code' in w) r.watchCode = str(w.code, 40) || null;
    if (Array.isArray(w.invites)) b.watch.invites = [...new Set(w.invites.map((e) => str(e, 200).toLowerCase()).filter(Boolean))];
    this.#toChat(b, { type: 'settings', mode: r.chatMode, slow: r.chatSlow });
  }

  /** A new entry: the record (defaults, then `members`) and what the service keeps beside it. */
  #entry(userId, id, members) {
    const b = {
      id, owner: userId, watch: null, captions: [], chat: { messages: [], muted: new Set(), lastSaid: new Map() }, packager: null, retries: [],
      rec: {
        id, kind: 'live', state: 'waiting', title: null, input: 'ts', startAt: null, startedAt: null, endedAt: null, createdAt: Date.now(),
        lastSeq: null, askedSeq: null, watchUrl: null, hostUrl: null, destinations: [], failure: null, durationSeconds: null, delayMinutes: 0,
        chatMode: null, chatSlow: null, watchRewind: null, watchAccess: null, watchOrgId: null, watchCode: null,
        replayBytes: 0, chargedSeconds: 0, timeZone: null, ...members, id,
      },
    };
    this.broadcasts.set(id, b);
    return b;
  }

  /** A broadcast from POST "/v1/broadcasts", or the sentence that refuses it. */
  #create(userId, body) {
    const kind = body.kind === 'video' || body.kind === 'live' ? body.kind : null;
    if (!kind) return 'Say whether this is a live stream or a scheduled video.';
    const video = kind === 'video';
    const problem = (video ? timeProblem(body.startAt) : null) ?? destinationsProblem(body.destinations ?? []);
    if (problem) return problem;
    if (video && !str(body.timeZone, 64)) return 'Name the time zone.';
    const b = this.#entry(userId, `b_${token(9)}`, {
      kind, title: str(body.title, 120) || null,
      input: ['ts', 'web-h264', 'web'].includes(body.input) ? body.input : 'ts',
      startAt: video ? body.startAt : null, destinations: targets(body.destinations ?? []),
      durationSeconds: video && num(body.durationSeconds) !== null ? Math.ceil(body.durationSeconds) : null,
      delayMinutes: video ? 0 : Math.max(0, Math.round(num(body.delayMinutes) ?? 0)),
      timeZone: video ? str(body.timeZone, 64) : null,
    });
    if (body.watch && typeof body.watch === 'object') this.#setWatch(b, body.watch);
    return b;
  }

  #pieceUrl(id, seq) {
    const what = `${id}/${seq}`;
    return `${this.cloud.baseUrl}/__pieces/${what}?sig=${createHmac('sha256', this.key).update(what).digest('base64url')}`;
  }

  #receive(b, seq, bytes) {
    const r = b.rec;
    if (!this.pieceBytes.has(b.id)) this.pieceBytes.set(b.id, new Map());
    this.pieceBytes.get(b.id).set(seq, bytes);
    r.replayBytes += bytes.length;
    if (r.state === 'waiting') {
      r.state = 'live';
      r.startedAt = Date.now();
      if (r.startAt === null) r.startAt = r.startedAt;
      for (const d of r.destinations) d.state = 'live';
    }
    b.packager ??= new Packager(this.ffmpeg);
    b.packager.add(seq, bytes);
  }

  /** Ends a live broadcast or cancels a waiting one; one that is over stays as it is. */
  #stop(b) {
    const r = b.rec;
    if (ACTIVE.has(r.state)) {
      r.state = r.state === 'live' ? 'ended' : 'cancelled';
      r.endedAt = Date.now();
      r.chargedSeconds = r.startedAt ? Math.round((r.endedAt - r.startedAt) / 1000) : 0;
      for (const d of r.destinations) d.state = 'ended';
      b.chatOpenUntil = r.endedAt + CHAT_AFTER_END_MS;
    }
    void b.packager?.finish();
  }

  async #deletePage(b) {
    this.pageDeletes.inFlight += 1;
    this.pageDeletes.most = Math.max(this.pageDeletes.most, this.pageDeletes.inFlight);
    try {
      // Holding each deletion a moment lets a test see how many overlap.
      if (this.pageDeletes.delay > 0) await new Promise((done) => setTimeout(done, this.pageDeletes.delay));
    } finally {
      this.pageDeletes.inFlight -= 1;
    }
    // The page goes with its replay and chat; the record stays, without a page.
    b.pageGone = true;
    if (b.watch) this.byToken.delete(b.watch.token);
    for (const ws of this.sockets.clients) if (ws.token === b.watch?.token) ws.terminate();
    Object.assign(b.rec, { watchUrl: null, hostUrl: null, replayBytes: null });
    b.captions = [];
    b.chat.messages = [];
    if (b.packager) {
      this.disposing.push(b.packager.dispose());
      b.packager = null;
    }
  }

  /** Routes under "/v1/broadcasts", "/__pieces" and "/v1/watch"; false when it isn't one. */
  async route(method, route, seg, url, req, raw, b, userId, send) {
    if (route.startsWith('/v1/watch/')) return this.#watchRoute(method, route, seg, url, req, b, userId, send);
    if (route === '/__pieces/:id/:seq' && method === 'PUT') {
      const [, , id, seqText] = seg;
      const sig = createHmac('sha256', this.key).update(`${id}/${seqText}`).digest('base64url');
      if (url.searchParams.get('sig') !== sig) return send(403, { error: 'bad_signature' });
      const bc = this.broadcasts.get(id);
      if (!bc) return send(404, { error: 'not_found' });
      const seq = Number(seqText);
      const wanted = bc.asked?.get(seq);
      if (wanted === undefined) return send(404, { error: 'not_asked' });
      if (wanted > 0 && raw.length !== wanted) return send(400, { error: 'wrong_size' });
      this.#receive(bc, seq, Buffer.from(raw));
      return send(200, '');
    }
    if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });

    if (route === '/v1/broadcasts' && method === 'POST') {
      const made = this.#create(userId, b);
      return typeof made === 'string' ? refuse(send, 400, 'bad_request', made) : send(200, { broadcast: this.#record(made) });
    }
    if (route === '/v1/broadcasts' && method === 'GET') {
      return send(200, { broadcasts: [...this.broadcasts.values()].filter((x) => x.owner === userId).map((x) => this.#record(x)) });
    }
    if (route === '/v1/broadcasts/scheduled' && method === 'GET') {
      // Everything the upcoming list may show: active streams, scheduled videos and failed ones to retry.
      const list = [...this.broadcasts.values()].filter((x) => x.owner === userId && (ACTIVE.has(x.rec.state) || x.rec.state === 'failed' || x.rec.kind === 'video'));
      return send(200, { broadcasts: list.map((x) => this.#record(x)), emails: this.emails.get(userId) ?? false });
    }
    if (route === '/v1/broadcasts/emails' && method === 'PUT') {
      if (typeof b.on !== 'boolean') return refuse(send, 400, 'bad_request', 'Say whether to send e-mails.');
      this.emails.set(userId, b.on);
      return send(200, { emails: b.on });
    }
    if (route === '/v1/broadcasts/pages' && method === 'GET') {
      const list = [...this.broadcasts.values()].filter((x) => x.owner === userId && x.watch && !x.pageGone);
      return send(200, { broadcasts: list.map((x) => this.#record(x)) });
    }

    const bc = this.#own(seg[3], userId);
    if (!bc) return send(404, { error: 'not_found', message: "That stream isn't there." });
    const r = bc.rec;
    switch (`${method} ${route}`) {
      case 'GET /v1/broadcasts/:id':
        return send(200, { broadcast: this.#record(bc) });
      case 'PUT /v1/broadcasts/:id': {
        if (!ACTIVE.has(r.state)) return refuse(send, 409, 'ended', 'This stream has ended.');
        if ('startAt' in b) {
          if (r.state !== 'waiting') return refuse(send, 409, 'not_waiting', "Only a stream that hasn't started can be moved.");
          const problem = timeProblem(b.startAt);
          if (problem) return refuse(send, 400, 'bad_start', problem);
        }
        if ('title' in b && !str(b.title, 120)) return refuse(send, 400, 'bad_title', 'Give the stream a name.');
        if ('startAt' in b) r.startAt = b.startAt;
        if ('title' in b) r.title = str(b.title, 120);
        return send(204);
      }
      case 'DELETE /v1/broadcasts/:id':
        this.#stop(bc);
        return send(200, { broadcast: this.#record(bc) });
      case 'POST /v1/broadcasts/:id/pieces': {
        const seq = b.seq;
        if (!Number.isSafeInteger(seq) || seq < 0 || !Number.isSafeInteger(b.bytes) || b.bytes < 0) return send(400, { error: 'bad_piece', message: 'That piece is malformed.' });
        if (!ACTIVE.has(r.state)) return send(409, { error: 'ended', message: 'This stream has ended.' });
        if (r.lastSeq !== null && seq > r.lastSeq) return send(409, { error: 'past_end', message: 'That piece comes after the end.' });
        bc.asked ??= new Map();
        bc.asked.set(seq, b.bytes);
        r.askedSeq = Math.max(r.askedSeq ?? -1, seq);
        return send(200, { url: this.#pieceUrl(bc.id, seq) });
      }
      case 'POST /v1/broadcasts/:id/end': {
        if (!Number.isSafeInteger(b.lastSeq) || b.lastSeq < -1) return send(400, { error: 'bad_end', message: 'That end is malformed.' });
        r.lastSeq = b.lastSeq;
        this.#stop(bc);
        return send(200, { broadcast: this.#record(bc) });
      }
      case 'PUT /v1/broadcasts/:id/captions': {
        if (!Array.isArray(b.cues)) return send(400, { error: 'bad_cues', message: 'The captions are malformed.' });
        bc.captions = b.cues
          .filter((c) => num(c?.start) !== null && num(c?.end) !== null && typeof c.text === 'string')
          .map((c) => ({ start: c.start, end: c.end, text: c.text.slice(0, 1000) }));
        return send(204);
      }
      case 'PUT /v1/broadcasts/:id/watch':
        if (!bc.watch && b.watchOn !== true) return send(409, { error: 'no_watch', message: 'This stream has no watch page.' });
        if (b.chatMode !== undefined && !CHAT_MODES.has(b.chatMode)) return refuse(send, 400, 'bad_request', 'Choose who can chat.');
        if (b.access !== undefined && !ACCESS.has(b.access)) return refuse(send, 400, 'bad_request', 'Choose who can watch.');
        if (b.access === 'org' && typeof b.orgId === 'string' && !this.cloud.orgs.entriesOf(userId).some((o) => o.id === b.orgId)) {
          return send(403, { error: 'not_member', message: "You aren't a member of that organization." });
        }
        this.#setWatch(bc, b);
        return send(200, { broadcast: this.#record(bc) });
      case 'GET /v1/broadcasts/:id/watch':
        return send(200, { invites: bc.watch ? [...bc.watch.invites] : [] });
      case 'POST /v1/broadcasts/:id/retry': {
        // Only a stream of which nothing went out; its uploaded pieces stay, so `lastSeq` does too.
        if (r.state !== 'failed' || r.chargedSeconds > 0) return refuse(send, 409, 'not_retryable', "Only a stream that didn't go out can be sent again.");
        const problem = timeProblem(b.startAt) ?? destinationsProblem(b.destinations);
        if (problem) return refuse(send, 400, 'bad_request', problem);
        bc.retries.push({ startAt: b.startAt, destinations: b.destinations });
        Object.assign(r, { state: 'waiting', startAt: b.startAt, failure: null, endedAt: null, destinations: targets(b.destinations) });
        return send(204);
      }
      case 'DELETE /v1/broadcasts/:id/page':
        if (ACTIVE.has(r.state)) return refuse(send, 409, 'still_active', 'End the stream before deleting its page.');
        await this.#deletePage(bc);
        return send(204);
      default:
        return false;
    }
  }

  // --- watch page ---

  #pass(token, host) {
    const expiry = Date.now() + PASS_MS;
    const what = `${expiry}.${host ? 'h' : 'v'}.${token}`;
    return `${expiry}.${host ? 'h' : 'v'}.${createHmac('sha256', this.key).update(what).digest('base64url')}`;
  }

  /** What a pass grants for this token: null, "viewer" or "host". */
  #passRole(token, pass) {
    const [expiry, role, mac] = String(pass ?? '').split('.');
    if (!(Number(expiry) > Date.now()) || (role !== 'h' && role !== 'v')) return null;
    const good = createHmac('sha256', this.key).update(`${expiry}.${role}.${token}`).digest('base64url');
    return mac === good ? (role === 'h' ? 'host' : 'viewer') : null;
  }

  /** Whether a request (session, pass, host key) may watch. */
  #allowed(bc, userId, pass, hostKey) {
    if (hostKey && hostKey === bc.watch.hostKey) return true;
    if (this.#passRole(bc.watch.token, pass)) return true;
    const access = bc.rec.watchAccess;
    if (access === 'anyone' || access === 'public') return true;
    if (access === 'signed-in') return !!userId;
    if (access === 'org') return !!userId && (userId === bc.owner || this.cloud.orgs.entriesOf(userId).some((o) => o.id === bc.rec.watchOrgId));
    return userId === bc.owner;
  }

  #watchRecord(bc, allowed) {
    const r = bc.rec;
    const orgName = r.watchAccess === 'org' ? (this.cloud.orgs.orgs?.get(r.watchOrgId)?.name ?? null) : null;
    const out = { allowed, title: r.title, kind: r.kind, phase: this.#phase(bc), startAt: r.startAt, access: r.watchAccess, orgName };
    if (!allowed) return out;
    return {
      ...out, startedAt: r.startedAt, rewind: !!r.watchRewind, delaySeconds: r.delayMinutes * 60, hasPieces: r.replayBytes > 0,
      replayKept: false, chat: { mode: r.chatMode }, chatOpenUntil: this.#phase(bc) === 'ended' ? (bc.chatOpenUntil ?? null) : null,
    };
  }

  #watchRoute(method, route, seg, url, req, b, userId, send) {
    const bc = this.get(seg[3]);
    if (!bc || !bc.watch || bc.watch.token !== seg[3] || bc.pageGone) return send(404, { error: 'not_found', message: "This stream isn't available." });
    const pass = url.searchParams.get('p');
    const allowed = this.#allowed(bc, userId, pass, null);
    if (route === '/v1/watch/:token' && method === 'GET') return send(200, this.#watchRecord(bc, allowed));
    if (route === '/v1/watch/:token/pass' && method === 'POST') return this.#passRoute(bc, b, userId, send);
    if (method !== 'GET') return false;
    if (!allowed) return send(403, { error: 'no_pass', message: 'This stream is for invited viewers.' });
    const p = pass ? `?p=${encodeURIComponent(pass)}` : '';
    switch (route) {
      case '/v1/watch/:token/playlist.m3u8': {
        const text = bc.packager?.playlist();
        if (!text) return send(404, { error: 'not_yet', message: 'The stream has not started.' });
        // Segment lines carry the pass, as the player drops the playlist's query.
        const body = text.split('\n').map((l) => (/^seg\d+\.ts$/.test(l) ? `hls/${l}${p}` : l)).join('\n');
        return send(200, body, { 'Content-Type': 'application/vnd.apple.mpegurl' });
      }
      case '/v1/watch/:token/hls/*': {
        const bytes = bc.packager?.segment(seg[5]);
        return bytes ? send(200, bytes, { 'Content-Type': 'video/mp2t' }) : send(404, { error: 'not_found' });
      }
      case '/v1/watch/:token/captions':
        return send(200, { cues: bc.captions });
      case '/v1/watch/:token/chat/history':
        return send(200, { messages: bc.chat.messages });
      default:
        return false;
    }
  }

  #passRoute(bc, b, userId, send) {
    const t = bc.watch.token;
    if (typeof b.host === 'string') {
      return b.host === bc.watch.hostKey ? send(200, { pass: this.#pass(t, true) }) : send(403, { error: 'bad_host', message: "That host key isn't this stream's." });
    }
    if (typeof b.accessCode === 'string') {
      const code = bc.rec.watchCode;
      return code && b.accessCode.trim() === code ? send(200, { pass: this.#pass(t, false) }) : send(403, { error: 'bad_code', message: "That code doesn't open this stream." });
    }
    if (typeof b.email === 'string') {
      const email = b.email.trim().toLowerCase();
      if (!bc.watch.invites.includes(email)) return send(403, { error: 'not_invited', message: "This email isn't on the list." });
      const kind = `watch:${t}`;
      if (b.code === undefined) {
        const code = String(Math.floor(100000 + Math.random() * 900000));
        this.cloud.mailbox.push({ to: email, kind, code, used: false });
        return send(200, { sent: true });
      }
      const m = this.cloud.mailbox.findLast((x) => x.to === email && x.kind === kind && !x.used);
      if (!m || m.code !== String(b.code)) return send(403, { error: 'bad_code', message: "That code isn't right, or it has expired." });
      m.used = true;
      return send(200, { pass: this.#pass(t, false) });
    }
    // Asked silently: a viewer the service already knows.
    const account = userId ? this.cloud.accountById(userId) : null;
    if (account && (userId === bc.owner || bc.watch.invites.includes(account.email.toLowerCase()) || this.#allowed(bc, userId, null, null))) {
      return send(200, { pass: this.#pass(t, userId === bc.owner) });
    }
    if (bc.rec.watchAccess === 'org' && userId) return send(403, { error: 'not_member', message: "You aren't a member of this organization." });
    return send(403, { error: 'no_pass', message: 'This stream is for invited viewers.' });
  }

  // --- chat ---

  #toChat(bc, frame) {
    const text = JSON.stringify(frame);
    for (const ws of this.sockets.clients) if (ws.token === bc.watch?.token && ws.readyState === 1) ws.send(text);
  }

  #count(bc) {
    let n = 0;
    for (const ws of this.sockets.clients) if (ws.token === bc.watch.token) n += 1;
    this.#toChat(bc, { type: 'count', n });
  }

  /** Takes the chat socket "/v1/watch/<token>/chat"; false for other paths. */
  upgrade(req, socket, head) {
    const url = new URL(req.url ?? '/', 'http://standin');
    const m = /^\/v1\/watch\/([A-Za-z0-9_-]+)\/chat$/.exec(url.pathname);
    if (!m) return false;
    const bc = this.get(m[1]);
    const q = url.searchParams;
    const userId = this.cloud.sessionUser(req.headers);
    const peer = q.get('peer') ?? '';
    const host = !!bc?.watch && ((q.get('host') ?? '') === bc.watch.hostKey || this.#passRole(m[1], q.get('p')) === 'host');
    if (!bc || !bc.watch || bc.watch.token !== m[1] || !/^[A-Za-z0-9_-]{8,64}$/.test(peer) || !(host || this.#allowed(bc, userId, q.get('p'), null))) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return true;
    }
    this.sockets.handleUpgrade(req, socket, head, (ws) => {
      const account = userId ? this.cloud.accountById(userId) : null;
      ws.token = bc.watch.token;
      ws.you = { peer, name: host ? (account?.name ?? 'Host') : account ? account.name : str(q.get('name'), 40) || null, host, verified: !!account };
      const r = bc.rec;
      ws.send(JSON.stringify({ type: 'settings', mode: r.chatMode, slow: r.chatSlow }));
      ws.send(JSON.stringify({ type: 'history', messages: bc.chat.messages }));
      ws.send(JSON.stringify({ type: 'you', ...ws.you }));
      ws.on('message', (data, binary) => this.#frame(bc, ws, binary ? null : String(data)));
      ws.on('close', () => this.#count(bc));
      this.#count(bc);
    });
    return true;
  }

  #refuse(ws, reason, frame) {
    this.refusedFrames.push({ peer: ws.you.peer, frame });
    ws.send(JSON.stringify({ type: 'refused', reason }));
  }

  #frame(bc, ws, text) {
    let f;
    try {
      f = JSON.parse(text ?? '');
    } catch {
      return;
    }
    if (typeof f !== 'object' || f === null) return;
    const chat = bc.chat;
    const r = bc.rec;
    const you = ws.you;
    if (['delete', 'mute', 'settings'].includes(f.type) && !you.host) return this.#refuse(ws, 'Only the host can do that.', f);
    switch (f.type) {
      case 'say': {
        const said = typeof f.text === 'string' ? f.text.trim() : '';
        if (!said || said.length > SAY_MAX) return this.#refuse(ws, 'Messages hold 1 to 500 characters.', f);
        if (this.#phase(bc) === 'ended' && !(bc.chatOpenUntil > Date.now())) return this.#refuse(ws, 'The chat has closed.', f);
        if (!you.host) {
          if (r.chatMode === 'off') return this.#refuse(ws, 'The chat is off.', f);
          if (r.chatMode === 'signed-in' && !you.verified) return this.#refuse(ws, 'Sign in to chat.', f);
          if (!you.name) return this.#refuse(ws, 'Choose a name to chat.', f);
          if (chat.muted.has(you.peer)) return this.#refuse(ws, "You can't chat here.", f);
          const last = chat.lastSaid.get(you.peer) ?? 0;
          if (r.chatSlow > 0 && Date.now() - last < r.chatSlow * 1000) return this.#refuse(ws, `Slow mode: wait ${r.chatSlow} seconds between messages.`, f);
        }
        chat.lastSaid.set(you.peer, Date.now());
        const msg = { id: `m_${token(6)}`, name: you.name ?? 'Host', text: said, at: Date.now(), peer: you.peer, host: you.host };
        chat.messages.push(msg);
        if (chat.messages.length > CHAT_KEEP) chat.messages.splice(0, chat.messages.length - CHAT_KEEP);
        return this.#toChat(bc, { type: 'msg', ...msg });
      }
      case 'delete': {
        const i = chat.messages.findIndex((x) => x.id === f.id);
        if (i >= 0) chat.messages.splice(i, 1);
        return this.#toChat(bc, { type: 'deleted', id: f.id });
      }
      case 'mute':
        if (typeof f.peer !== 'string') return;
        chat.muted.add(f.peer);
        return this.#toChat(bc, { type: 'muted', peer: f.peer });
      case 'settings':
        this.#setWatch(bc, { ...(typeof f.mode === 'string' ? { chatMode: f.mode } : {}), ...(num(f.slow) !== null ? { chatSlow: f.slow } : {}) });
        return;
      default:
    }
  }
}
