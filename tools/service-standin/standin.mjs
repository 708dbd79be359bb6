// A local stand-in for Quorvel's web service, for tests: loopback only, scriptable per test
// (in the same process through the returned object, from another process through
// "/__standin/..."). It can also serve the built web app, as the real service does.
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { Cloud, base32Decode, totp } from './cloud.mjs';
import { Relay } from './relay.mjs';
export { isSyncPath, totp, base32Decode, base32Encode } from './cloud.mjs';
export { WebSocket, WebSocketServer } from 'ws';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

const maxBody = 64 * 1024 * 1024;

/** Numeric comparison of dotted versions ("0.1.16" < "0.2.0"); missing parts count as 0. */
export function compareVersions(a, b) {
  const pa = String(a).split(/[.+-]/).map((n) => parseInt(n, 10) || 0);
  const pb = String(b).split(/[.+-]/).map((n) => parseInt(n, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

function staticFile(root, urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath).replace(/\/$/, '');
  } catch {
    return null;
  }
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const file = resolve(root, `.${normalize(`/${candidate}`)}`);
    if (file.startsWith(root) && existsSync(file) && statSync(file).isFile()) return file;
  }
  const index = join(root, 'index.html');
  return existsSync(index) ? index : null;
}

function readBody(req) {
  return new Promise((done, fail) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > maxBody) {
        fail(new Error('body too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => done(Buffer.concat(chunks)));
    req.on('error', fail);
  });
}

function parseJson(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

class StandIn {
  /** @param {import('node:http').Server} server */
  constructor(server, url, root) {
    this.server = server;
    this.url = url;
    this.root = root;
    this.cloud = new Cloud(url);
    this.relay = new Relay(url);
    this.reset();
  }

  /** Forgets every script and every recorded request. */
  reset() {
    this.requests = [];
    this.crashPosts = [];
    this.scripts = new Map();
    this.minVersion = null;
    this.updateUrl = null;
    this.manifest = null;
    this.files = new Map();
    this.crashStatus = 204;
    this.cloud?.reset();
    this.relay?.reset();
  }

  /**
   * Answers `method path` (path without query) with `reply` ({status, body, headers}, or a
   * function of the request giving one) until replaced; with `once`, only the next time
   * (queued "once" replies come before the lasting one).
   */
  answer(method, path, reply, { once = false } = {}) {
    const key = `${method.toUpperCase()} ${path}`;
    const script = this.scripts.get(key) ?? { queue: [], fixed: null };
    if (once) script.queue.push(reply);
    else script.fixed = reply;
    this.scripts.set(key, script);
    return this;
  }

  /** Requests from an application older than `minVersion` are refused with 426. */
  requireVersion(minVersion, updateUrl = null) {
    this.minVersion = minVersion;
    this.updateUrl = updateUrl;
    return this;
  }

  /** The update manifest (null: no update, answered 204) and files served under "/updates/". */
  setUpdate(manifest, files = {}) {
    this.manifest = manifest;
    this.files = new Map(Object.entries(files).map(([p, b]) => [p, Buffer.from(b)]));
    return this;
  }

  /** The reports of every crash-report post, in order. */
  get crashReports() {
    return this.crashPosts.flatMap((p) => (Array.isArray(p?.reports) ? p.reports : []));
  }

  close() {
    for (const ws of this.cloud.liveSockets) ws.terminate();
    this.relay.close();
    this.live?.close();
    const broadcasts = this.cloud.broadcasts.close();
    return new Promise((done) => {
      this.server.closeAllConnections?.();
      this.server.close(() => done());
    }).then(() => broadcasts);
  }

  async handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://standin');
    const path = url.pathname;
    const origin = req.headers.origin;
    const cors = {
      'Access-Control-Allow-Origin': origin ?? '*',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization, X-Quorvel-Version, X-Quorvel-Two-Factor, Range',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
      'Access-Control-Expose-Headers': 'set-auth-token, ETag, Content-Range, Content-Length',
      Vary: 'Origin',
    };
    const send = (status, body, headers = {}) => {
      const json = body !== undefined && !Buffer.isBuffer(body) && typeof body !== 'string';
      const data = body === undefined ? '' : json ? JSON.stringify(body) : body;
      res.writeHead(status, {
        ...cors,
        'Cache-Control': 'no-store',
        ...(body !== undefined && json ? { 'Content-Type': 'application/json' } : {}),
        ...headers,
      });
      res.end(status === 204 ? undefined : data);
    };
    if (req.method === 'OPTIONS') return send(204);

    let raw;
    try {
      raw = await readBody(req);
    } catch {
      return send(413, { error: 'too_large' });
    }
    // Storage bodies are the bytes themselves, never JSON.
    const body = path.startsWith('/__storage/') ? undefined : parseJson(raw);
    const record = { method: req.method, path, query: url.search, headers: req.headers, body: body ?? (path.startsWith('/__storage/') ? raw.length : raw.toString('utf8')) };
    if (!path.startsWith('/__standin/')) this.requests.push(record);

    if (path.startsWith('/__standin/')) return this.control(path, body, send);

    const key = `${req.method} ${path}`;
    const script = this.scripts.get(key);
    const scripted = script ? (script.queue.length > 0 ? script.queue.shift() : script.fixed) : null;
    if (scripted) {
      const reply = typeof scripted === 'function' ? await scripted(record) : scripted;
      return send(reply.status ?? 200, reply.body, reply.headers);
    }

    const sentVersion = req.headers['x-quorvel-version'];
    if (path.startsWith('/v1/') && this.minVersion && typeof sentVersion === 'string' && compareVersions(sentVersion, this.minVersion) < 0) {
      return send(426, { error: 'update_required', minVersion: this.minVersion, ...(this.updateUrl ? { updateUrl: this.updateUrl } : {}) });
    }

    if (req.method === 'GET' && path === '/health') return send(200, { ok: true });
    if (req.method === 'POST' && path === '/v1/relay') {
      const userId = this.cloud.sessionUser(req.headers);
      if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      return send(200, this.relay.open(userId));
    }
    const iceRoute = /^\/v1\/relay\/([^/]+)\/ice$/.exec(path);
    if (req.method === 'POST' && iceRoute) {
      const ice = this.relay.ice(iceRoute[1]);
      return ice ? send(200, ice) : send(404, { error: 'no_room', message: 'No room.' });
    }

    if (await this.cloud.handle(req, url, raw, body, send)) return;

    if (req.method === 'POST' && path === '/v1/crash-reports') {
      if (typeof body !== 'object' || body === null || !Array.isArray(body.reports)) return send(400, { error: 'bad_reports' });
      this.crashPosts.push(body);
      return send(this.crashStatus, this.crashStatus === 204 ? undefined : {});
    }
    if (req.method === 'GET' && path === '/updates/latest.json') {
      return this.manifest ? send(200, this.manifest) : send(204);
    }
    if (req.method === 'GET' && this.files.has(path)) {
      return send(200, this.files.get(path), { 'Content-Type': 'application/octet-stream' });
    }
    if (path.startsWith('/v1/') || path.startsWith('/api/')) return send(404, { error: 'not_found' });

    if (this.root && (req.method === 'GET' || req.method === 'HEAD')) {
      const file = staticFile(this.root, path);
      if (file) return send(200, readFileSync(file), { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    }
    return send(404, { error: 'not_found' });
  }

  control(path, body, send) {
    const b = typeof body === 'object' && body !== null ? body : {};
    switch (path) {
      case '/__standin/reset':
        this.reset();
        return send(204);
      case '/__standin/answer':
        this.answer(String(b.method ?? 'GET'), String(b.path ?? '/'), { status: b.status, body: b.body, headers: b.headers }, { once: !!b.once });
        return send(204);
      case '/__standin/require-version':
        this.requireVersion(b.minVersion ?? null, b.updateUrl ?? null);
        return send(204);
      case '/__standin/crash-status':
        this.crashStatus = Number(b.status) || 204;
        return send(204);
      case '/__standin/update': {
        const files = Object.fromEntries(Object.entries(b.files ?? {}).map(([p, base64]) => [p, Buffer.from(String(base64), 'base64')]));
        this.setUpdate(b.manifest ?? null, files);
        return send(204);
      }
      case '/__standin/relay-fault':
        try {
          this.relay.fault(String(b.room ?? ''), b);
        } catch {
          return send(404, { error: 'no_room' });
        }
        return send(204);
      case '/__standin/cloud/account':
        return send(200, this.cloud.addAccount({ email: String(b.email ?? ''), password: b.password, name: b.name }));
      case '/__standin/cloud/org': {
        // An organisation run by the accounts with these e-mail addresses.
        const admins = (Array.isArray(b.admins) ? b.admins : []).map((email) => this.cloud.accounts.get(String(email).toLowerCase())?.userId);
        if (admins.some((id) => !id)) return send(404, { error: 'no_account' });
        return send(200, { id: this.cloud.orgs.addOrg({ name: String(b.name ?? 'Organization'), admins }) });
      }
      case '/__standin/cloud/browser-user':
        this.cloud.browserUser = typeof b.email === 'string' ? b.email : null;
        return send(204);
      case '/__standin/cloud/sizes':
        for (const k of ['singlePutLimit', 'partSize']) if (Number.isSafeInteger(b[k]) && b[k] > 0) this.cloud[k] = b[k];
        return send(204);
      case '/__standin/cloud/invite':
        // Sign-ups need an invite from now on; this one is good once.
        this.cloud.invitesOnly = true;
        this.cloud.invites.add(String(b.code ?? ''));
        return send(204);
      case '/__standin/cloud/mail': {
        const to = String(b.to ?? '').toLowerCase();
        const m = this.cloud.mailbox.findLast((x) => x.to === to && x.kind === String(b.kind ?? ''));
        return m ? send(200, { code: m.code }) : send(404, { error: 'no_mail' });
      }
      case '/__standin/cloud/totp':
        // What an authenticator app shows now for a secret (base32).
        return send(200, { code: totp(base32Decode(String(b.secret ?? ''))) });
      case '/__standin/cloud/fault':
        this.cloud.fault(String(b.method ?? 'GET'), String(b.route ?? ''), typeof b.fault === 'object' && b.fault ? b.fault : {});
        return send(204);
      case '/__standin/cloud/files': {
        const account = this.cloud.accounts.get(String(b.email ?? '').toLowerCase());
        if (!account) return send(404, { error: 'no_account' });
        const files = Object.values(this.cloud.filesOf(account.userId)).map(({ bytes, ...f }) => ({ ...f, text: bytes ? Buffer.from(bytes).toString('utf8') : null }));
        return send(200, { files });
      }
      case '/__standin/cloud/objects': {
        // The account's finished uploads, without their bytes (media is read where viewers read it).
        const account = this.cloud.accounts.get(String(b.email ?? '').toLowerCase());
        if (!account) return send(404, { error: 'no_account' });
        const objects = [...this.cloud.objects.values()]
          .filter((o) => o.owner === account.userId)
          .map(({ id, key, size, contentType, orgId, copyOf }) => ({ id, key, size, contentType, orgId, copyOf }));
        return send(200, { objects });
      }
      case '/__standin/cloud/broadcast': {
        // A broadcast record as the service would hold it for this account.
        const account = this.cloud.accounts.get(String(b.email ?? '').toLowerCase());
        if (!account) return send(404, { error: 'no_account' });
        const { email: _email, ...fields } = b;
        return send(200, { broadcast: this.cloud.broadcasts.add(account.userId, fields) });
      }
      case '/__standin/cloud/broadcasts':
        if (Number.isSafeInteger(b.pageDeleteDelay)) this.cloud.broadcasts.pageDeletes.delay = b.pageDeleteDelay;
        return send(200, this.cloud.broadcasts.snapshot());
      case '/__standin/requests':
        return send(200, { requests: this.requests.map(({ headers, ...r }) => ({ ...r, headers })), crashReports: this.crashReports });
      default:
        return send(404, { error: 'no_such_control' });
    }
  }
}

/** Starts the stand-in on 127.0.0.1 (a free port unless `port` is given). */
export function startStandIn({ root = null, port = 0 } = {}) {
  const dir = root ? resolve(root) : null;
  let standIn;
  const server = createServer((req, res) => {
    standIn.handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  // Clients keep idle connections a while; a server that drops them first races a request sent
  // on one at that moment ("other side closed").
  server.keepAliveTimeout = 120_000;
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => {
      const address = server.address();
      standIn = new StandIn(server, `http://127.0.0.1:${address.port}`, dir);
      // The sync's live socket: "changed" goes to every socket of the account whose files changed.
      standIn.live = new WebSocketServer({ noServer: true });
      server.on('upgrade', (req, socket, head) => {
        if (standIn.relay.upgrade(req, socket, head)) return;
        if (standIn.cloud.broadcasts.upgrade(req, socket, head)) return;
        const url = new URL(req.url ?? '/', 'http://standin');
        const userId = url.pathname === '/__live' ? standIn.cloud.liveTokens?.get(url.searchParams.get('t') ?? '') : undefined;
        if (!userId) {
          socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
          return;
        }
        standIn.cloud.liveTokens.delete(url.searchParams.get('t'));
        standIn.live.handleUpgrade(req, socket, head, (ws) => {
          ws.userId = userId;
          standIn.cloud.liveSockets.add(ws);
          ws.on('message', (m) => {
            if (String(m) === 'sync-ping') ws.send('pong');
          });
          ws.on('close', () => standIn.cloud.liveSockets.delete(ws));
        });
      });
      done(standIn);
    });
  });
}

// Run directly: node tools/service-standin/standin.mjs [--port N] [--root web/dist]
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i >= 0 ? process.argv[i + 1] : undefined;
  };
  const s = await startStandIn({ port: Number(arg('--port') ?? 0), root: arg('--root') ?? null });
  console.log(s.url);
  const stop = () => s.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
