// The stand-in's accounts, uploads, storage and library sync: in memory, and as strict as the
// real service about who may reach what: a session reaches only its own account's uploads,
// objects and spaces, storage addresses carry an unguessable signature, and a sync path must
// be a normalised relative path under one of the three synced folders.
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { BROADCAST_ROUTES, Broadcasts } from './broadcasts.mjs';
import { LINK_ROUTES, Links } from './links.mjs';
import { Orgs, ORG_ROUTES } from './orgs.mjs';
import { Library, LIBRARY_ROUTES } from './library.mjs';

const SYNC_ROOTS = ['Recordings', 'Scripts', 'Projects'];
const PAGE = 100;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const token = (n = 24) => randomBytes(n).toString('base64url');

/** A library path the service accepts: relative, normalised, under a synced folder. */
export function isSyncPath(path) {
  if (typeof path !== 'string' || path.length === 0 || path.length > 1024) return false;
  if (path.includes('\\') || path.includes('\0')) return false;
  const parts = path.split('/');
  if (!SYNC_ROOTS.includes(parts[0]) || parts.length < 2) return false;
  return parts.every((p) => p !== '' && p !== '.' && p !== '..');
}

const B32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export function base32Decode(text) {
  const clean = String(text).toUpperCase().replace(/[\s=]/g, '');
  let bits = 0;
  let value = 0;
  const out = [];
  for (const c of clean) {
    const i = B32.indexOf(c);
    if (i < 0) throw new Error('not base32');
    value = (value << 5) | i;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

export function base32Encode(bytes) {
  let bits = 0;
  let value = 0;
  let out = '';
  for (const b of bytes) {
    value = (value << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += B32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += B32[(value << (5 - bits)) & 31];
  return out;
}

/** RFC 6238 TOTP: `digits` digits of HMAC(key, floor(time / step)). */
export function totp(key, timeMs = Date.now(), { step = 30, digits = 6, algorithm = 'sha1' } = {}) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(timeMs / 1000 / step)));
  const mac = createHmac(algorithm, key).update(counter).digest();
  const offset = mac[mac.length - 1] & 0xf;
  const code = (mac.readUInt32BE(offset) & 0x7fffffff) % 10 ** digits;
  return String(code).padStart(digits, '0');
}

function changeOf(f) {
  const c = {
    id: f.id,
    path: f.path,
    version: f.version,
    hash: f.hash,
    size: f.size,
    contentType: f.contentType,
    modifiedAt: f.modifiedAt,
    device: f.device,
  };
  if (f.deleted) c.deleted = f.deleted;
  return c;
}

export class Cloud {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
    this.signKey = randomBytes(32);
    this.links = new Links(this);
    this.orgs = new Orgs(this);
    this.broadcasts = new Broadcasts(this);
    this.library = new Library(this);
    this.reset();
  }

  reset() {
    this.accounts = new Map(); // email -> account
    this.sessions = new Map(); // token -> userId
    this.twoStep = new Map(); // two-step token -> userId
    this.mailbox = []; // {to, kind, code}
    this.invites = new Set();
    this.appCodes = new Map(); // code -> {userId, challenge}
    this.browserUser = null; // email that the browser sign-in signs in
    this.uploads = new Map();
    this.objects = new Map();
    this.spaces = new Map(); // `${userId}\n${space}` -> {seq, files: Map, log: []}
    this.lastSpace = new Map();
    this.faults = [];
    this.singlePutLimit = 8 * 1024 * 1024;
    this.partSize = 5 * 1024 * 1024;
    /** Each new account's own storage. */
    this.personalBytes = 10 * 1024 ** 3;
    this.pageSize = PAGE;
    this.liveSockets ??= new Set();
    this.counters = { storagePuts: 0, storageBytes: 0, syncCalls: 0 };
    this.links?.reset();
    this.orgs?.reset();
    this.broadcasts?.reset();
    this.library?.reset();
  }

  // --- test controls ---

  /** Makes an account (and a session for it); answers {userId, token}. */
  addAccount({ email, password = 'correct horse', name = 'Test User', verified = true, owner = false } = {}) {
    const userId = `u_${token(8)}`;
    const account = { userId, email, password, name, emailVerified: verified, twoFactor: null, backupCodes: [], picture: null, mustAgree: false, owner, createdAt: Date.now(), limitBytes: this.personalBytes };
    this.accounts.set(email.toLowerCase(), account);
    const t = token();
    this.sessions.set(t, userId);
    return { userId, token: t };
  }

  /** Every later request matching `method` and `route` gets the fault: {status, body, delay, dropEtag, times};
   *  with `nameEndsWith`, only requests whose JSON body has a `name` ending so (one upload of several). */
  fault(method, route, fault) {
    this.faults.push({ method: method.toUpperCase(), route, left: fault.times ?? Infinity, ...fault });
    return this;
  }

  #faultFor(method, route, body) {
    const named = (x) => typeof x.nameEndsWith !== 'string' || (typeof body?.name === 'string' && body.name.endsWith(x.nameEndsWith));
    const f = this.faults.find((x) => x.method === method && x.route === route && x.left > 0 && named(x));
    if (f) f.left -= 1;
    return f ?? null;
  }

  accountById(userId) {
    for (const a of this.accounts.values()) if (a.userId === userId) return a;
    return null;
  }

  space(userId, space) {
    const key = `${userId}\n${space}`;
    let s = this.spaces.get(key);
    if (!s) {
      s = { seq: 0, files: new Map(), log: [], byPath: new Map() };
      this.spaces.set(key, s);
    }
    return s;
  }

  /** The live files of a user's space by path (tests read the cloud through this). */
  filesOf(userId, space = '') {
    const s = this.space(userId, space);
    return Object.fromEntries([...s.files.values()].filter((f) => !f.deleted).map((f) => [f.path, { ...f, bytes: this.objects.get(f.objectId)?.bytes }]));
  }

  #log(userId, space, file) {
    const s = this.space(userId, space);
    // Live files by path: the path a file was indexed under goes when it moves or is deleted.
    if (file.indexed !== undefined && s.byPath.get(file.indexed) === file) s.byPath.delete(file.indexed);
    file.indexed = file.deleted ? undefined : file.path;
    if (!file.deleted) s.byPath.set(file.path, file);
    s.seq += 1;
    s.log.push({ seq: s.seq, id: file.id });
    for (const ws of this.liveSockets) if (ws.userId === userId) ws.send('changed');
  }

  #sign(what) {
    return createHmac('sha256', this.signKey).update(what).digest('base64url');
  }

  /** A signed download address of a stored object. */
  objectUrl(objectId) {
    return this.#storageUrl('o', objectId);
  }

  #storageUrl(kind, id, part = 0) {
    const what = `${kind}/${id}/${part}`;
    return `${this.baseUrl}/__storage/${what}?sig=${this.#sign(what)}`;
  }

  #session(headers) {
    const t = this.#tokenOf(headers);
    return t ? (this.sessions.get(t) ?? this.orgs.impersonation(t)?.userId ?? null) : null;
  }

  /** The request's session token: a known bearer token, else the cookie's. */
  #tokenOf(headers) {
    const auth = headers.authorization;
    if (typeof auth === 'string' && auth.startsWith('Bearer ') && (this.sessions.has(auth.slice(7)) || this.orgs.impersonation(auth.slice(7)))) return auth.slice(7);
    return /(?:^|;\s*)qv_session=([^;]+)/.exec(headers.cookie ?? '')?.[1] ?? null;
  }

  #me(userId, headers = {}) {
    const a = this.accountById(userId);
    if (!a) return null;
    const t = this.#tokenOf(headers);
    const by = t ? this.orgs.impersonation(t)?.by : null;
    return {
      user: { userId: a.userId, name: a.name, email: a.email, picture: a.picture, emailVerified: a.emailVerified, twoFactor: !!a.twoFactor?.on },
      orgs: this.orgs.entriesOf(userId),
      admin: a.owner === true,
      impersonatedBy: by ? { email: this.accountById(by)?.email ?? '' } : null,
      mustConfirmEmail: !a.emailVerified,
      mustAgree: a.mustAgree,
      sharingOff: !!a.sharingOff,
      library: this.library.hasLibrary(userId),
      storage: { usedBytes: this.#ownUsed(userId), limitBytes: a.limitBytes ?? null },
    };
  }

  #signedIn(userId, send) {
    const t = token();
    this.sessions.set(t, userId);
    return send(200, { user: this.#me(userId).user }, { 'set-auth-token': t, 'Set-Cookie': `qv_session=${t}; HttpOnly; Path=/; SameSite=Lax` });
  }

  #mail(to, kind) {
    const code = String(Math.floor(100000 + Math.random() * 900000));
    this.mailbox.push({ to: to.toLowerCase(), kind, code, used: false });
    return code;
  }

  #takeMail(to, kind, code) {
    const m = this.mailbox.findLast((x) => x.to === String(to).toLowerCase() && x.kind === kind && !x.used);
    if (!m || m.code !== String(code)) return false;
    m.used = true;
    return true;
  }

  /**
   * Answers a request of the cloud's paths, or gives back false when the path isn't one of them.
   * `send` (status, body, headers); `raw` the body bytes; `body` the parsed JSON.
   */
  /** The account signed in by these request headers, or null. */
  sessionUser(headers) {
    return this.#session(headers);
  }

  async handle(req, url, raw, body, send) {
    const path = url.pathname;
    const method = req.method;
    const route = routeOf(path);
    if (!route) return false;
    const fault = this.#faultFor(method, route, body);
    if (fault?.delay) await new Promise((r) => setTimeout(r, fault.delay));
    if (fault?.status) {
      send(fault.status, fault.body ?? (fault.status === 204 ? undefined : { error: `fault_${fault.status}` }));
      return true;
    }
    const b = typeof body === 'object' && body !== null && !Array.isArray(body) ? body : {};
    const reply = await this.#route(method, route, path, url, req, raw, b, send, fault);
    if (reply === false) send(404, { error: 'not_found' });
    return true;
  }

  async #route(method, route, path, url, req, raw, b, send, fault) {
    const seg = path.split('/');
    // --- storage (signed addresses, no session) ---
    if (route === '/__storage/:kind/:id/:part') {
      const [, , kind, id, part] = seg;
      const what = `${kind}/${id}/${part}`;
      if (url.searchParams.get('sig') !== this.#sign(what)) return send(403, { error: 'bad_signature' });
      if (kind === 'u' && method === 'PUT') {
        const up = this.uploads.get(id);
        const n = Number(part);
        if (!up || up.done || !(n >= 1 && n <= Math.max(1, up.partCount))) return send(404, { error: 'no_upload' });
        this.counters.storagePuts += 1;
        this.counters.storageBytes += raw.length;
        const etag = `"${createHash('md5').update(raw).digest('hex')}"`;
        up.partsData.set(n, { bytes: raw, etag });
        return send(200, '', fault?.dropEtag ? {} : { ETag: etag });
      }
      if (kind === 'o' && (method === 'GET' || method === 'HEAD')) {
        const o = this.objects.get(id);
        if (!o) return send(404, { error: 'no_object' });
        const etag = `"${o.hash}"`;
        const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
        if (range) {
          const start = Number(range[1]);
          const end = range[2] === '' ? o.bytes.length - 1 : Math.min(Number(range[2]), o.bytes.length - 1);
          if (start >= o.bytes.length || end < start) return send(416, '', { 'Content-Range': `bytes */${o.bytes.length}` });
          return send(206, o.bytes.subarray(start, end + 1), {
            'Content-Type': o.contentType,
            'Content-Range': `bytes ${start}-${end}/${o.bytes.length}`,
            ...(fault?.dropEtag ? {} : { ETag: etag }),
          });
        }
        return send(200, fault?.truncate ? o.bytes.subarray(0, Math.floor(o.bytes.length / 2)) : o.bytes, {
          'Content-Type': o.contentType,
          ...(fault?.dropEtag ? {} : { ETag: etag }),
        });
      }
      return send(405, { error: 'method' });
    }

    // --- accounts ---
    if (route === '/api/auth/sign-up/email' && method === 'POST') {
      const email = String(b.email ?? '').trim();
      if (!email.includes('@') || String(b.password ?? '').length < 8 || !String(b.name ?? '').trim()) return send(400, { error: 'bad_form', message: 'Check the form.' });
      if (this.accounts.has(email.toLowerCase())) return send(409, { error: 'exists', message: 'There is already an account with this email.' });
      if (this.invitesOnly && !this.invites.delete(String(b.inviteCode ?? ''))) return send(403, { error: 'signups_closed', message: 'Sign-ups need an invite code.' });
      const { userId, token: t } = this.addAccount({ email, password: String(b.password), name: String(b.name).trim() });
      this.sessions.delete(t);
      return this.#signedIn(userId, send);
    }
    if (route === '/api/auth/sign-in/email' && method === 'POST') {
      const a = this.accounts.get(String(b.email ?? '').trim().toLowerCase());
      if (!a || a.password !== b.password) return send(401, { error: 'INVALID_EMAIL_OR_PASSWORD', message: "That email and password don't match." });
      if (a.twoFactor?.on) {
        const t = token();
        this.twoStep.set(t, { userId: a.userId, tries: 0 });
        return send(200, { twoFactorRedirect: true, twoFactorToken: t });
      }
      return this.#signedIn(a.userId, send);
    }
    if ((route === '/api/auth/two-factor/verify-totp' || route === '/api/auth/two-factor/verify-backup-code') && method === 'POST') {
      const backup = route.endsWith('backup-code');
      const kept = this.twoStep.get(String(req.headers['x-quorvel-two-factor'] ?? ''));
      const sessionUser = this.#session(req.headers);
      const userId = kept?.userId ?? sessionUser;
      if (!userId) return send(401, { error: 'INVALID_TWO_FACTOR_COOKIE', message: 'Sign in again.' });
      const a = this.accountById(userId);
      if (!a?.twoFactor) return send(400, { error: 'TOTP_NOT_ENABLED' });
      const code = String(b.code ?? '');
      let good;
      if (backup) {
        const i = a.backupCodes.indexOf(code);
        good = i >= 0;
        if (good) a.backupCodes.splice(i, 1);
      } else {
        const key = base32Decode(a.twoFactor.secret);
        const now = Date.now();
        good = [-30_000, 0, 30_000].some((d) => totp(key, now + d) === code);
      }
      if (!good) {
        if (kept && ++kept.tries >= 5) this.twoStep.delete(String(req.headers['x-quorvel-two-factor']));
        return send(401, { error: backup ? 'INVALID_BACKUP_CODE' : 'INVALID_CODE', message: 'Invalid code.' });
      }
      if (kept) {
        this.twoStep.delete(String(req.headers['x-quorvel-two-factor']));
        return this.#signedIn(userId, send);
      }
      a.twoFactor.on = true;
      return send(200, { status: true });
    }
    if (route === '/api/auth/email-otp/request-password-reset' && method === 'POST') {
      const email = String(b.email ?? '').trim().toLowerCase();
      if (this.accounts.has(email)) this.#mail(email, 'reset');
      return send(200, { success: true });
    }
    if (route === '/api/auth/email-otp/reset-password' && method === 'POST') {
      const a = this.accounts.get(String(b.email ?? '').trim().toLowerCase());
      if (!a || !this.#takeMail(a.email, 'reset', b.otp)) return send(400, { error: 'INVALID_OTP', message: 'That code is wrong or has expired.' });
      if (String(b.password ?? '').length < 8) return send(400, { error: 'PASSWORD_TOO_SHORT', message: 'The password needs at least 8 characters.' });
      a.password = String(b.password);
      for (const [t, u] of this.sessions) if (u === a.userId) this.sessions.delete(t);
      return send(200, { status: true });
    }
    if (route === '/api/auth/app-sign-in/start' && method === 'GET') {
      const challenge = url.searchParams.get('challenge') ?? '';
      const a = this.browserUser ? this.accounts.get(this.browserUser.toLowerCase()) : null;
      const target = new URL('/app-sign-in', this.baseUrl);
      if (!a || !/^[A-Za-z0-9_-]{43}$/.test(challenge)) target.searchParams.set('error', 'access_denied');
      else {
        const code = token();
        this.appCodes.set(code, { userId: a.userId, challenge });
        target.searchParams.set('code', code);
      }
      return send(302, '', { Location: target.href });
    }
    if (route === '/api/auth/app-sign-in/redeem' && method === 'POST') {
      const entry = this.appCodes.get(String(b.code ?? ''));
      this.appCodes.delete(String(b.code ?? ''));
      const verifier = String(b.verifier ?? '');
      if (!entry || createHash('sha256').update(verifier, 'ascii').digest('base64url') !== entry.challenge) {
        return send(400, { error: 'invalid_code', message: "That sign-in didn't work. Try again, or use your email." });
      }
      return this.#signedIn(entry.userId, send);
    }

    // Share links: open to anyone with the link, the owner's session unlocking the rest.
    if (route === '/__media/:token/*') return this.links.media(req, url, send);
    if (route.startsWith('/v1/links') || route.startsWith('/v1/script-links')) {
      return this.links.route(method, route, seg, url, req, b, this.#session(req.headers), send);
    }

    // Broadcasts (the owner's session) and their watch pages (open, or through a pass).
    if (route.startsWith('/v1/broadcasts') || route.startsWith('/v1/watch/') || route === '/__pieces/:id/:seq') {
      return this.broadcasts.route(method, route, seg, url, req, raw, b, this.#session(req.headers), send);
    }

    // Everything below needs a session.
    const userId = this.#session(req.headers);
    if (route === '/api/auth/sign-out' && method === 'POST') {
      const t = req.headers.authorization?.slice(7);
      if (t) this.sessions.delete(t);
      return send(200, { success: true });
    }
    if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
    const account = this.accountById(userId);

    if (route === '/v1/me' && method === 'GET') return send(200, this.#me(userId, req.headers));
    if (route === '/v1/me' && method === 'DELETE') {
      this.accounts.delete(account.email.toLowerCase());
      for (const [t, u] of this.sessions) if (u === userId) this.sessions.delete(t);
      return send(204);
    }
    if (route === '/api/auth/two-factor/enable' && method === 'POST') {
      if (b.password !== account.password) return send(400, { error: 'INVALID_PASSWORD', message: 'Invalid password.' });
      if (account.twoFactor?.on) return send(400, { error: 'TOTP_ALREADY_ENABLED' });
      const secret = base32Encode(randomBytes(10));
      account.twoFactor = { secret, on: false };
      account.backupCodes = Array.from({ length: 10 }, () => token(6));
      const totpURI = `otpauth://totp/Quorvel:${encodeURIComponent(account.email)}?secret=${secret}&issuer=Quorvel`;
      return send(200, { totpURI, backupCodes: [...account.backupCodes] });
    }
    if (route === '/api/auth/email-otp/send-verification-otp' && method === 'POST') {
      this.#mail(account.email, 'verify');
      return send(200, { success: true });
    }
    if (route === '/api/auth/email-otp/verify-email' && method === 'POST') {
      if (!this.#takeMail(account.email, 'verify', b.otp)) return send(400, { error: 'INVALID_OTP', message: 'That code is wrong or has expired.' });
      account.emailVerified = true;
      return send(200, { status: true });
    }
    // A change of address: a code to the current address proves the account, a second one to
    // the new address proves that one; the change needs both, in that order.
    if (route === '/api/auth/email-otp/request-email-change' && method === 'POST') {
      const next = String(b.newEmail ?? '').trim().toLowerCase();
      if (!next.includes('@')) return send(400, { error: 'INVALID_EMAIL', message: 'Enter a valid email address.' });
      if (this.accounts.has(next)) return send(400, { error: 'EMAIL_TAKEN', message: 'There is already an account with that email.' });
      if (!this.#takeMail(account.email, 'verify', b.otp)) return send(400, { error: 'INVALID_OTP', message: 'That code is wrong or has expired.' });
      account.pendingEmail = next;
      this.#mail(next, 'change');
      return send(200, { success: true });
    }
    if (route === '/api/auth/email-otp/change-email' && method === 'POST') {
      const next = String(b.newEmail ?? '').trim().toLowerCase();
      if (!account.pendingEmail || account.pendingEmail !== next || !this.#takeMail(next, 'change', b.otp)) {
        return send(400, { error: 'INVALID_OTP', message: 'That code is wrong or has expired.' });
      }
      this.accounts.delete(account.email.toLowerCase());
      account.email = next;
      account.emailVerified = true;
      account.pendingEmail = null;
      this.accounts.set(next, account);
      return send(200, { status: true });
    }
    if (route === '/api/auth/update-user' && method === 'POST') {
      const name = String(b.name ?? '').trim();
      if (!name) return send(400, { error: 'INVALID_NAME', message: 'Enter your name.' });
      account.name = name;
      return send(200, { status: true });
    }
    if (route === '/api/auth/change-password' && method === 'POST') {
      if (String(b.currentPassword ?? '') !== account.password) return send(400, { error: 'INVALID_PASSWORD', message: 'Invalid password.' });
      if (String(b.newPassword ?? '').length < 8) return send(400, { error: 'PASSWORD_TOO_SHORT', message: 'The password needs at least 8 characters.' });
      account.password = String(b.newPassword);
      const current = this.#tokenOf(req.headers);
      if (b.revokeOtherSessions) for (const [t, u] of this.sessions) if (u === account.userId && t !== current) this.sessions.delete(t);
      return send(200, { status: true });
    }
    if (route.startsWith('/v1/orgs') || route.startsWith('/v1/admin/') || route === '/v1/impersonation/end') {
      return this.orgs.route(method, route, seg, url, b, userId, this.#tokenOf(req.headers), send);
    }
    if (route.startsWith('/v1/library')) return this.library.route(method, route, seg, url, b, userId, send);
    if (route === '/v1/me/picture') {
      if (method === 'GET') return send(200, { picture: account.pictureData ?? null });
      if (method === 'DELETE') {
        account.picture = account.pictureData = null;
        return send(204);
      }
      if (method === 'PUT') {
        const pic = b.picture;
        if (typeof pic !== 'string' || pic.length > 49_152 || !/^data:image\/(webp|jpeg|png);base64,/.test(pic)) return send(400, { error: 'bad_picture' });
        account.pictureData = pic;
        account.picture = token(6);
        return send(204);
      }
    }
    if (route === '/v1/me/export' && method === 'GET') return send(200, { user: this.#me(userId).user, files: Object.values(this.filesOf(userId)).map(({ bytes, ...f }) => f) });
    if (route === '/v1/me/policy' && method === 'POST') {
      account.mustAgree = false;
      return send(204);
    }
    if (route === '/api/auth/two-factor/disable' && method === 'POST') {
      if (b.password !== account.password) return send(400, { error: 'INVALID_PASSWORD', message: 'Invalid password.' });
      account.twoFactor = null;
      account.backupCodes = [];
      return send(200, { status: true });
    }
    if (route === '/api/auth/two-factor/generate-backup-codes' && method === 'POST') {
      if (b.password !== account.password) return send(400, { error: 'INVALID_PASSWORD', message: 'Invalid password.' });
      account.backupCodes = Array.from({ length: 10 }, () => token(6));
      return send(200, { backupCodes: [...account.backupCodes] });
    }

    // --- uploads ---
    if (route === '/v1/uploads' && method === 'POST') {
      const size = b.size;
      if (!Number.isSafeInteger(size) || size < 0 || typeof b.name !== 'string' || !b.name) return send(400, { error: 'bad_upload' });
      const orgId = b.orgId === undefined || b.orgId === null ? null : String(b.orgId);
      if (orgId && !this.orgs.canStore(orgId, userId)) return send(403, { error: 'no_org_storage', message: "You can't store files in that organization's storage." });
      const copyOf = typeof b.copyOf === 'string' && this.objects.get(b.copyOf)?.owner === userId ? b.copyOf : null;
      return send(200, this.#openUpload(userId, { name: b.name, size, contentType: String(b.contentType ?? 'application/octet-stream'), partSize: b.partSize, orgId, copyOf }));
    }
    if (route === '/v1/uploads/:id/parts' && method === 'POST') {
      const up = this.#ownUpload(userId, seg[3]);
      if (!up) return send(404, { error: 'no_upload' });
      const nums = Array.isArray(b.partNumbers) ? b.partNumbers : [];
      if (nums.length > 100 || !nums.every((n) => Number.isInteger(n) && n >= 1 && n <= up.partCount)) return send(400, { error: 'bad_parts' });
      return send(200, { parts: nums.map((n) => ({ partNumber: n, url: this.#storageUrl('u', up.id, n) })) });
    }
    if (route === '/v1/uploads/:id/complete' && method === 'POST') {
      const up = this.#ownUpload(userId, seg[3]);
      if (!up || up.done) return send(404, { error: 'no_upload' });
      const parts = Array.isArray(b.parts) ? b.parts : [];
      if (parts.length !== up.partCount) return send(400, { error: 'missing_parts' });
      const chunks = [];
      for (let i = 0; i < parts.length; i++) {
        const p = parts[i];
        const held = up.partsData.get(i + 1);
        if (p?.partNumber !== i + 1 || !held || held.etag !== p.etag) return send(400, { error: 'bad_etag' });
        chunks.push(held.bytes);
      }
      return send(200, this.#finish(up, Buffer.concat(chunks)));
    }
    if (route === '/v1/uploads/:id' && method === 'DELETE') {
      const up = this.#ownUpload(userId, seg[3]);
      if (!up) return send(404, { error: 'no_upload' });
      this.uploads.delete(up.id);
      return send(204);
    }

    // --- sync ---
    if (route.startsWith('/v1/sync/')) this.counters.syncCalls += 1;
    const space = typeof b.space === 'string' ? b.space : (url.searchParams.get('space') ?? '');
    // The last chosen cloud may be an organisation's; the files themselves only sync to the own space here.
    if (route.startsWith('/v1/sync/') && route !== '/v1/sync/live' && route !== '/v1/sync/space' && space !== '') return send(404, { error: 'no_space' });
    if (route === '/v1/sync/space') {
      if (method === 'GET') return send(200, { space: this.lastSpace.get(userId) ?? '' });
      if (method === 'PUT') {
        this.lastSpace.set(userId, String(b.space ?? ''));
        return send(204);
      }
    }
    if (route === '/v1/sync/changes' && method === 'GET') {
      const s = this.space(userId, space);
      const after = Number(url.searchParams.get('after') ?? '0');
      if (!Number.isSafeInteger(after) || after < 0) return send(400, { error: 'bad_cursor' });
      const pending = s.log.filter((e) => e.seq > after);
      const page = pending.slice(0, this.pageSize);
      const files = page.map((e) => changeOf(s.files.get(e.id)));
      const cursor = String(page.length ? page[page.length - 1].seq : after);
      return send(200, { files, cursor, more: pending.length > page.length });
    }
    if (route === '/v1/sync/files' && method === 'POST') {
      if (!isSyncPath(b.path)) return send(400, { error: 'bad_path', message: 'That path is outside the library.' });
      if (!Number.isSafeInteger(b.size) || b.size < 0 || !/^[0-9a-f]{64}$/.test(String(b.hash))) return send(400, { error: 'bad_file' });
      const s = this.space(userId, space);
      const live = s.byPath.get(b.path);
      if (live && live.hash === b.hash) return send(200, { unchanged: true, file: { id: live.id, version: live.version } });
      const open = this.#openUpload(userId, { name: `sync/${b.path}`, size: b.size, contentType: String(b.contentType ?? ''), sync: true });
      if (b.size <= this.singlePutLimit) {
        this.uploads.get(open.id).partCount = 1;
        return send(200, { upload: { id: open.id, url: this.#storageUrl('u', open.id, 1) } });
      }
      return send(200, { upload: open });
    }
    if (route === '/v1/sync/commit' && method === 'POST') {
      if (!isSyncPath(b.path)) return send(400, { error: 'bad_path', message: 'That path is outside the library.' });
      const up = this.#ownUpload(userId, String(b.objectId ?? ''));
      let obj = up?.objectId ? this.objects.get(up.objectId) : null;
      if (up && !up.done && up.partCount === 1 && up.partsData.has(1)) obj = this.objects.get(this.#finish(up, up.partsData.get(1).bytes).id);
      if (!obj || obj.owner !== userId) return send(400, { error: 'no_object', message: 'The upload is missing.' });
      if (obj.hash !== b.hash) return send(400, { error: 'hash_mismatch', message: "The upload doesn't match its hash." });
      const s = this.space(userId, space);
      const live = s.byPath.get(b.path);
      const base = Number(b.base ?? 0);
      if (live && live.version !== base) {
        return send(409, { error: 'sync_conflict', message: 'The cloud has a newer version.', current: live ? changeOf(live) : null });
      }
      const file = live ?? { id: `f_${token(8)}`, path: b.path, version: 0 };
      Object.assign(file, {
        version: file.version + 1,
        hash: obj.hash,
        size: obj.bytes.length,
        contentType: obj.contentType,
        modifiedAt: Number(b.modifiedAt) || Date.now(),
        device: String(b.device ?? '').slice(0, 200),
        objectId: obj.id,
        deleted: undefined,
      });
      s.files.set(file.id, file);
      this.#log(userId, space, file);
      return send(200, { file: { id: file.id, version: file.version } });
    }
    if (route === '/v1/sync/move' && method === 'POST') {
      if (!isSyncPath(b.from) || !isSyncPath(b.to)) return send(400, { error: 'bad_path', message: 'That path is outside the library.' });
      const s = this.space(userId, space);
      const live = [...s.files.values()].filter((f) => !f.deleted);
      const moving = live.filter((f) => f.path === b.from || f.path.startsWith(`${b.from}/`) || (f.path.startsWith(b.from) && f.path[b.from.length] === '.'));
      if (moving.length === 0) return send(404, { error: 'not_found' });
      for (const f of moving) {
        const to = b.to + f.path.slice(b.from.length);
        if (!isSyncPath(to)) return send(400, { error: 'bad_path' });
        if (live.some((o) => o.path === to && !moving.includes(o))) return send(409, { error: 'exists', message: 'Something is already there.' });
      }
      for (const f of moving) {
        f.path = b.to + f.path.slice(b.from.length);
        f.version += 1;
        this.#log(userId, space, f);
      }
      return send(200, {});
    }
    if (route === '/v1/sync/delete' && method === 'POST') {
      const ids = Array.isArray(b.ids) ? b.ids : [];
      if (ids.length > 500) return send(400, { error: 'too_many' });
      const s = this.space(userId, space);
      for (const id of ids) {
        const f = s.files.get(String(id));
        if (!f || f.deleted) continue;
        f.deleted = b.why === 'deleted' ? 'deleted' : 'kept local';
        f.version += 1;
        this.#log(userId, space, f);
      }
      return send(200, {});
    }
    if (route === '/v1/sync/restore' && method === 'POST') {
      if (!isSyncPath(b.path)) return send(400, { error: 'bad_path', message: 'That path is outside the library.' });
      const s = this.space(userId, space);
      const f = s.files.get(String(b.id ?? ''));
      if (!f) return send(404, { error: 'not_found' });
      if ([...s.files.values()].some((o) => o !== f && o.path === b.path && !o.deleted)) return send(409, { error: 'exists' });
      Object.assign(f, { deleted: undefined, path: b.path, version: f.version + 1 });
      this.#log(userId, space, f);
      return send(200, { file: { version: f.version } });
    }
    if (route === '/v1/sync/files/:id/download' && method === 'GET') {
      const f = this.#ownFile(userId, seg[4]);
      if (!f) return send(404, { error: 'not_found' });
      return send(200, { url: this.#storageUrl('o', f.objectId) });
    }
    if (route === '/v1/sync/live' && method === 'POST') {
      if (!this.liveAvailable) return send(501, { error: 'no_live' });
      const t = token();
      this.liveTokens ??= new Map();
      this.liveTokens.set(t, userId);
      return send(200, { url: `${this.baseUrl.replace(/^http/, 'ws')}/__live?t=${t}` });
    }
    return false;
  }

  #ownUpload(userId, id) {
    const up = this.uploads.get(id);
    return up && up.owner === userId ? up : null;
  }

  #ownFile(userId, id) {
    for (const [key, s] of this.spaces) {
      if (!key.startsWith(`${userId}\n`)) continue;
      const f = s.files.get(id);
      if (f && !f.deleted) return f;
    }
    return null;
  }

  /** Bytes the user's own storage holds: their uploads not counted against an organisation, copies aside. */
  #ownUsed(userId) {
    let used = 0;
    for (const o of this.objects.values()) if (o.owner === userId && !o.orgId && !o.copyOf) used += o.size;
    return used;
  }

  #openUpload(userId, { name, size, contentType, partSize, sync = false, orgId = null, copyOf = null }) {
    const ps = Number.isSafeInteger(partSize) && partSize >= 1024 ? partSize : this.partSize;
    const partCount = Math.ceil(size / ps);
    const id = `up_${token(8)}`;
    const up = { id, owner: userId, name, size, contentType, partSize: ps, partCount, partsData: new Map(), done: false, sync, objectId: null, orgId, copyOf };
    this.uploads.set(id, up);
    const first = Array.from({ length: Math.min(100, partCount) }, (_, i) => ({ partNumber: i + 1, url: this.#storageUrl('u', id, i + 1) }));
    up.open = { id, parts: first, partCount, partSize: ps };
    return up.open;
  }

  #finish(up, bytes) {
    const id = `obj_${token(8)}`;
    const o = { id, key: up.name, owner: up.owner, bytes, size: bytes.length, hash: sha256(bytes), contentType: up.contentType, createdAt: Date.now(), orgId: up.orgId ?? null, copyOf: up.copyOf ?? null };
    this.objects.set(id, o);
    if (o.orgId && !o.copyOf) this.orgs.addFiles(o.orgId, [{ name: o.key, size: o.size, uploader: o.owner }]);
    up.done = true;
    up.objectId = id;
    return { id, key: o.key, size: o.size };
  }
}

const ROUTES = [
  '/__storage/:kind/:id/:part',
  '/api/auth/sign-up/email',
  '/api/auth/sign-in/email',
  '/api/auth/sign-out',
  '/api/auth/two-factor/verify-totp',
  '/api/auth/two-factor/verify-backup-code',
  '/api/auth/two-factor/enable',
  '/api/auth/email-otp/request-password-reset',
  '/api/auth/email-otp/reset-password',
  '/api/auth/email-otp/send-verification-otp',
  '/api/auth/email-otp/verify-email',
  '/api/auth/email-otp/request-email-change',
  '/api/auth/email-otp/change-email',
  '/api/auth/update-user',
  '/api/auth/change-password',
  '/api/auth/app-sign-in/start',
  '/api/auth/app-sign-in/redeem',
  '/v1/me',
  '/v1/me/picture',
  '/v1/me/export',
  '/v1/me/policy',
  '/api/auth/two-factor/disable',
  '/api/auth/two-factor/generate-backup-codes',
  '/v1/uploads',
  '/v1/uploads/:id/parts',
  '/v1/uploads/:id/complete',
  '/v1/uploads/:id',
  '/v1/sync/space',
  '/v1/sync/changes',
  '/v1/sync/files',
  '/v1/sync/commit',
  '/v1/sync/move',
  '/v1/sync/delete',
  '/v1/sync/restore',
  '/v1/sync/files/:id/download',
  '/v1/sync/live',
  ...LINK_ROUTES,
  ...ORG_ROUTES,
  ...BROADCAST_ROUTES,
  ...LIBRARY_ROUTES,
];

// E-mail addresses travel URI-encoded; "*" is the rest of the path.
const pattern = (r) => r.replace(/:(email|domain|code|userId)\b/g, '[^/]+').replace(/:[a-z]+/g, '[A-Za-z0-9_-]+').replace('*', '.+');
const MATCHERS = ROUTES.map((r) => ({ route: r, re: new RegExp(`^${pattern(r)}$`) }));

/** The route pattern a path belongs to (faults are set per pattern), or null. */
export function routeOf(path) {
  return MATCHERS.find((m) => m.re.test(path))?.route ?? null;
}
