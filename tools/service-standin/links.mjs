// The stand-in's share links and script links: links made from an uploaded manifest, who may
// watch them (passes from e-mailed codes, access codes, purchases), views, answers, comments
// and reports. It checks what the real service would: only a link's owner reads or changes its
// settings, views and answers; a turned-off link's media and passes are refused; media of an
// invited-only link needs a valid pass, and only the keys its manifest names are served.
import { createHmac, randomBytes } from 'node:crypto';

const token = (n = 12) => randomBytes(n).toString('base64url');
const DAY = 86_400_000;
const PASS_MS = 6 * 3600_000;
const ANSWER_LIMIT = 20_000;

const text = (v, max) => (typeof v === 'string' ? v.trim().slice(0, max) : '');

export class Links {
  constructor(cloud) {
    this.cloud = cloud;
    this.key = randomBytes(32);
    this.reset();
  }

  reset() {
    this.links = new Map(); // token -> link
    this.scripts = new Map(); // token -> script link
    this.reports = [];
    this.webhooks = new Map(); // webhook secret -> link token
    this.mediaRequests = 0;
  }

  // --- test controls ---

  /** Answers a viewer sent, as the project viewer would post them. */
  addAnswers(linkToken, answers) {
    const l = this.links.get(linkToken);
    for (const a of answers) l.answers.push({ id: a.id ?? `a_${token(6)}`, viewerId: a.viewerId ?? 'anon:x', revision: a.revision ?? l.revision, stepId: a.stepId, value: a.value, createdAt: a.createdAt ?? Date.now() });
  }

  #pass(l) {
    const expiry = Date.now() + PASS_MS;
    const what = `${expiry}.${l.token}`;
    return `${expiry}.${createHmac('sha256', this.key).update(what).digest('base64url')}`;
  }

  #passOk(l, pass) {
    if (l.access !== 'invited') return true;
    const [expiry, mac] = String(pass ?? '').split('.');
    if (!(Number(expiry) > Date.now())) return false;
    return mac === createHmac('sha256', this.key).update(`${expiry}.${l.token}`).digest('base64url');
  }

  #public(l) {
    const base = this.cloud.baseUrl;
    return {
      token: l.token,
      url: `${base}/s/${l.token}`,
      title: l.title,
      access: l.access,
      commentsOn: l.commentsOn,
      emailComments: l.emailComments,
      embedSites: [...l.embedSites],
      revision: l.revision,
      ...(l.projectId ? { projectId: l.projectId } : {}),
      createdAt: l.createdAt,
      lastViewedAt: l.lastViewedAt,
      views: l.views.length,
      revokedAt: l.revokedAt,
      removedAt: l.removedAt,
    };
  }

  #manifestObject(l) {
    return this.cloud.objects.get(l.manifestObjectId);
  }

  #manifest(l) {
    try {
      return JSON.parse(this.#manifestObject(l).bytes.toString('utf8'));
    } catch {
      return null;
    }
  }

  /** Serves "/__media/<token>/<key>": only keys the link's manifest names, with Range. */
  media(req, url, send) {
    const m = /^\/__media\/([A-Za-z0-9_-]+)\/(.+)$/.exec(url.pathname);
    const l = m ? this.links.get(m[1]) : null;
    if (!l || l.revokedAt || l.removedAt) return send(404, { error: 'not_found' });
    let key;
    try {
      key = m[2].split('/').map(decodeURIComponent).join('/');
    } catch {
      return send(400, { error: 'bad_key' });
    }
    if (!this.#passOk(l, url.searchParams.get('p'))) return send(403, { error: 'no_pass' });
    const manifestObj = this.#manifestObject(l);
    const manifest = this.#manifest(l);
    const keys = new Set([manifestObj?.key, ...(Array.isArray(manifest?.media) ? manifest.media : [])]);
    if (!keys.has(key)) return send(404, { error: 'not_found' });
    const o = [...this.cloud.objects.values()].find((x) => x.key === key && x.owner === l.owner);
    if (!o) return send(404, { error: 'not_found' });
    this.mediaRequests = (this.mediaRequests ?? 0) + 1;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    const head = { 'Content-Type': o.contentType, 'Accept-Ranges': 'bytes' };
    if (range) {
      const start = Number(range[1]);
      const end = range[2] === '' ? o.bytes.length - 1 : Math.min(Number(range[2]), o.bytes.length - 1);
      if (start >= o.bytes.length || end < start) return send(416, '', { 'Content-Range': `bytes */${o.bytes.length}` });
      return send(206, o.bytes.subarray(start, end + 1), { ...head, 'Content-Range': `bytes ${start}-${end}/${o.bytes.length}` });
    }
    return send(200, o.bytes, head);
  }

  /** Makes a link of the owner's uploaded manifest (the Library publishes synced files through one). */
  create(owner, manifestObjectId, title = null, projectId = undefined) {
    const l = {
      token: token(12),
      owner,
      manifestObjectId,
      title: title === null ? null : title.slice(0, 200),
      access: 'anyone',
      commentsOn: false,
      emailComments: true,
      embedSites: [],
      revision: 1,
      projectId,
      createdAt: Date.now(),
      lastViewedAt: null,
      revokedAt: null,
      removedAt: null,
      views: [],
      answers: [],
      comments: [],
      invites: [],
      codes: [],
      webhookUrl: null,
    };
    this.links.set(l.token, l);
    return l;
  }

  /** Routes under "/v1/links" and "/v1/script-links"; `userId` is the session's, or null. */
  route(method, route, seg, url, req, b, userId, reply) {
    let sent = false;
    const send = (...args) => {
      sent = true;
      return reply(...args);
    };
    if (route.startsWith('/v1/script-links')) this.#scriptRoute(method, route, seg, url, b, userId, send);
    else this.#linkRoute(method, route, seg, url, b, userId, send);
    return sent ? undefined : false;
  }

  #linkRoute(method, route, seg, url, b, userId, send) {
    if (route === '/v1/links' && method === 'POST') {
      if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      const o = this.cloud.objects.get(String(b.manifestObjectId ?? ''));
      if (!o || o.owner !== userId) return send(400, { error: 'no_manifest', message: 'The manifest is missing.' });
      const l = this.create(userId, o.id, typeof b.title === 'string' ? b.title : null, typeof b.projectId === 'string' ? b.projectId : undefined);
      return send(200, this.#public(l));
    }
    if (route === '/v1/links' && method === 'GET') {
      if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      const projectId = url.searchParams.get('projectId');
      const mine = [...this.links.values()].filter((l) => l.owner === userId && (projectId === null || l.projectId === projectId));
      return send(200, { links: mine.map((l) => this.#public(l)) });
    }
    const l = this.links.get(seg[3]);
    if (!l) return send(404, { error: 'not_found', message: "This link isn't available." });
    const owner = userId !== null && userId === l.owner;
    const off = !!(l.revokedAt || l.removedAt);
    const own = () => (owner ? true : (send(userId ? 403 : 401, { error: 'not_owner', message: 'Only the link’s owner can do that.' }), false));
    const pass = url.searchParams.get('p');

    if (route === '/v1/links/:token') {
      if (method === 'GET') {
        if (off) return send(410, { error: 'link_off', message: "This link isn't available." });
        const base = this.cloud.baseUrl;
        const manifestKey = this.#manifestObject(l)?.key ?? '';
        return send(200, {
          title: l.title,
          access: l.access,
          embedOnly: l.embedSites.length > 0,
          manifestUrl: `${base}/__media/${l.token}/${manifestKey.split('/').map(encodeURIComponent).join('/')}`,
          mediaBaseUrl: `${base}/__media/${l.token}/`,
          revision: l.revision,
          commentsOn: l.commentsOn,
        });
      }
      if (method === 'PUT' && own()) {
        if (typeof b.title === 'string') l.title = b.title.slice(0, 200);
        if (typeof b.manifestObjectId === 'string') {
          const o = this.cloud.objects.get(b.manifestObjectId);
          if (!o || o.owner !== userId) return send(400, { error: 'no_manifest' });
          l.manifestObjectId = o.id;
          l.revision += 1;
        }
        return send(200, this.#public(l));
      }
      if (method === 'DELETE' && own()) {
        l.revokedAt ??= Date.now();
        return send(204);
      }
      return;
    }
    if (route === '/v1/links/:token/pass' && method === 'POST') {
      if (off) return send(410, { error: 'link_off', message: "This link isn't available." });
      if (l.access !== 'invited' || owner) return send(200, { pass: this.#pass(l) });
      if (typeof b.accessCode === 'string') {
        const c = l.codes.find((x) => x.code.toLowerCase() === b.accessCode.trim().toLowerCase());
        if (!c || (c.maxUses > 0 && c.uses >= c.maxUses)) return send(403, { error: 'bad_code', message: "That access code doesn't work." });
        c.uses += 1;
        return send(200, { pass: this.#pass(l) });
      }
      const email = text(b.email, 200).toLowerCase();
      if (!email) return send(403, { error: 'not_invited', message: 'Only invited viewers can watch this.' });
      if (!l.invites.some((i) => i.email === email)) return send(403, { error: 'not_invited', message: "This email isn't on the list." });
      if (b.code === undefined) {
        const code = String(Math.floor(100000 + Math.random() * 900000));
        this.cloud.mailbox.push({ to: email, kind: `link:${l.token}`, code, used: false });
        return send(200, { sent: true });
      }
      const m = this.cloud.mailbox.findLast((x) => x.to === email && x.kind === `link:${l.token}` && !x.used);
      if (!m || m.code !== String(b.code).trim()) return send(400, { error: 'bad_code', message: 'That code is wrong or has expired.' });
      m.used = true;
      return send(200, { pass: this.#pass(l) });
    }
    if (route === '/v1/links/:token/views') {
      if (method === 'POST') {
        if (off || !this.#passOk(l, pass)) return send(403, { error: 'no_pass' });
        const v = {
          id: `v_${token(6)}`,
          at: Date.now(),
          source: ['library', 'embed', 'link'].includes(b.source) ? b.source : 'link',
          site: typeof b.site === 'string' ? b.site.slice(0, 200) : null,
          device: ['phone', 'tablet', 'computer'].includes(b.device) ? b.device : 'computer',
          duration: Number.isFinite(b.duration) && b.duration > 0 ? b.duration : null,
          watched: 0,
          furthest: 0,
          completed: false,
        };
        l.views.push(v);
        l.lastViewedAt = v.at;
        return send(200, { id: v.id });
      }
      if (method === 'GET' && own()) return send(200, viewStats(l, Number(url.searchParams.get('days')) || 30));
    }
    if (route === '/v1/links/:token/views/:id' && method === 'PUT') {
      const v = l.views.find((x) => x.id === seg[5]);
      if (!v) return send(404, { error: 'not_found' });
      if (Number.isFinite(b.watched) && b.watched >= 0) v.watched = Math.min(b.watched, 86_400);
      if (Number.isFinite(b.furthest) && b.furthest >= 0) v.furthest = b.furthest;
      if (b.completed === true) v.completed = true;
      if (typeof b.stretches === 'string') v.stretches = b.stretches.slice(0, 4096);
      return send(204);
    }
    if (route === '/v1/links/:token/answers' && method === 'GET' && own()) {
      const limit = Math.min(1000, Number(url.searchParams.get('limit')) || 1000);
      const after = Number(url.searchParams.get('after') ?? 0) || 0;
      const page = l.answers.slice(after, after + limit);
      return send(200, { answers: page, perViewer: false, next: after + limit < l.answers.length ? String(after + limit) : null });
    }
    if (route === '/v1/links/:token/answers' && method === 'POST') {
      if (off || !this.#passOk(l, pass)) return send(403, { error: 'no_pass' });
      if (l.answers.length >= ANSWER_LIMIT) return send(204);
      this.addAnswers(l.token, [{ stepId: String(b.stepId ?? ''), value: b.value }]);
      return send(204);
    }
    if (route === '/v1/links/:token/manifest' && method === 'GET' && own()) return send(200, this.#manifest(l));
    if (route === '/v1/links/:token/access' && own()) {
      if (method === 'GET') return send(200, { access: l.access, invites: l.invites, codes: l.codes, ...(l.webhookUrl ? { webhookUrl: l.webhookUrl } : {}) });
      if (method === 'PUT') {
        if (b.access !== 'anyone' && b.access !== 'invited') return send(400, { error: 'bad_access' });
        l.access = b.access;
        if (l.access === 'invited' && !l.webhookUrl) this.#newWebhook(l);
        return send(204);
      }
    }
    if (route === '/v1/links/:token/invites' && method === 'POST' && own()) {
      for (const e of String(b.emails ?? '').split(/[\n,]+/)) {
        const email = e.trim().toLowerCase();
        if (email.includes('@') && !l.invites.some((i) => i.email === email)) l.invites.push({ email, source: 'owner', createdAt: Date.now() });
      }
      return send(204);
    }
    if (route === '/v1/links/:token/invites/:email' && method === 'DELETE' && own()) {
      const email = decodeURIComponent(seg[5]).toLowerCase();
      l.invites = l.invites.filter((i) => i.email !== email);
      return send(204);
    }
    if (route === '/v1/links/:token/codes' && method === 'POST' && own()) {
      const code = typeof b.code === 'string' && b.code.trim() ? b.code.trim().slice(0, 40) : token(5);
      const maxUses = Number.isSafeInteger(b.maxUses) && b.maxUses > 0 ? b.maxUses : 0;
      l.codes.push({ id: `c_${token(5)}`, code, uses: 0, maxUses, createdAt: Date.now() });
      return send(204);
    }
    if (route === '/v1/links/:token/codes/:id' && method === 'DELETE' && own()) {
      l.codes = l.codes.filter((c) => c.id !== decodeURIComponent(seg[5]));
      return send(204);
    }
    if (route === '/v1/links/:token/webhook' && method === 'POST' && own()) {
      this.#newWebhook(l);
      return send(204);
    }
    if (route === '/v1/links/:token/sites' && method === 'PUT' && own()) {
      const sites = Array.isArray(b.sites) ? b.sites : [];
      l.embedSites = [...new Set(sites.filter((s) => typeof s === 'string').map((s) => `https://${s.trim().replace(/^https?:\/\//, '').replace(/\/.*$/, '').toLowerCase()}`))].filter((s) => s !== 'https://');
      return send(200, this.#public(l));
    }
    if (route === '/v1/links/:token/comments') {
      if (method === 'GET') {
        if (owner) return send(200, { commentsOn: l.commentsOn, emailComments: l.emailComments, comments: l.comments });
        if (off || !this.#passOk(l, pass)) return send(403, { error: 'no_pass' });
        return send(200, { commentsOn: l.commentsOn, comments: l.commentsOn ? l.comments.filter((c) => !c.resolvedAt) : [] });
      }
      if (method === 'PUT' && own()) {
        if (typeof b.commentsOn === 'boolean') l.commentsOn = b.commentsOn;
        if (typeof b.emailComments === 'boolean') l.emailComments = b.emailComments;
        return send(200, { commentsOn: l.commentsOn, emailComments: l.emailComments });
      }
      if (method === 'POST') {
        if (!owner && (off || !l.commentsOn || !this.#passOk(l, pass))) return send(403, { error: 'comments_off', message: 'Comments are turned off.' });
        if (!owner && typeof b.website === 'string' && b.website !== '') return send(200, null);
        const body = text(b.text, 2000);
        const name = owner ? (this.cloud.accountById(userId)?.name ?? 'Owner') : text(b.name, 60);
        if (!body || !name) return send(400, { error: 'bad_comment', message: 'Enter your name and a comment.' });
        const parentId = typeof b.parentId === 'string' && l.comments.some((c) => c.id === b.parentId) ? b.parentId : null;
        const c = {
          id: `m_${token(6)}`,
          parentId,
          name,
          text: body,
          createdAt: Date.now(),
          byOwner: owner,
          resolvedAt: null,
          at: !parentId && Number.isSafeInteger(b.at) && b.at >= 0 ? b.at : null,
          stepId: !parentId && typeof b.stepId === 'string' ? b.stepId.slice(0, 100) : null,
        };
        l.comments.push(c);
        return send(200, c);
      }
    }
    if (route === '/v1/links/:token/comments/:id' && own()) {
      const c = l.comments.find((x) => x.id === decodeURIComponent(seg[5]));
      if (!c) return send(404, { error: 'not_found' });
      if (method === 'POST') {
        c.resolvedAt = b.resolved === true ? Date.now() : null;
        return send(200, { resolvedAt: c.resolvedAt });
      }
      if (method === 'DELETE') {
        l.comments = l.comments.filter((x) => x.id !== c.id && x.parentId !== c.id);
        return send(204);
      }
    }
    if (route === '/v1/links/:token/report' && method === 'POST') {
      this.reports.push({ token: l.token, reason: String(b.reason ?? 'other'), details: text(b.details, 4000), contact: text(b.contact, 200) });
      return send(204);
    }
  }

  #newWebhook(l) {
    for (const [k, t] of this.webhooks) if (t === l.token) this.webhooks.delete(k);
    const secret = token(24);
    this.webhooks.set(secret, l.token);
    l.webhookUrl = `${this.cloud.baseUrl}/v1/purchases/${secret}`;
  }

  #scriptRoute(method, route, seg, url, b, userId, send) {
    const publicLink = (s) => ({ token: s.token, url: `${this.cloud.baseUrl}/r/${s.token}`, scriptPath: s.scriptPath, text: s.text, title: s.title, revision: s.revision, commentsOn: s.commentsOn, emailComments: s.emailComments, removedAt: s.removedAt });
    if (route === '/v1/script-links') {
      if (!userId) return send(401, { error: 'unauthorized', message: 'Sign in first.' });
      if (method === 'GET') return send(200, { links: [...this.scripts.values()].filter((s) => s.owner === userId && s.scriptPath === url.searchParams.get('scriptPath')).map(publicLink) });
      if (method === 'POST') {
        const scriptPath = String(b.scriptPath ?? '');
        const had = [...this.scripts.values()].find((s) => s.owner === userId && s.scriptPath === scriptPath);
        if (had) return send(409, { error: 'link_exists', message: 'This script already has a link.', token: had.token });
        const s = { token: token(16), owner: userId, scriptPath, text: String(b.text ?? '').slice(0, 500_000), title: text(b.title, 200), revision: 1, commentsOn: true, emailComments: b.emailComments !== false, removedAt: null, comments: [] };
        this.scripts.set(s.token, s);
        return send(200, publicLink(s));
      }
    }
    const s = this.scripts.get(seg[3]);
    if (!s) return send(404, { error: 'not_found', message: "This link isn't available." });
    const owner = userId === s.owner;
    const own = () => (owner ? true : (send(userId ? 403 : 401, { error: 'not_owner' }), false));
    if (route === '/v1/script-links/:token') {
      if (method === 'GET') return send(200, { title: s.title, text: s.text, revision: s.revision, commentsOn: s.commentsOn, comments: s.comments.filter((c) => !c.resolvedAt) });
      if (method === 'PUT' && own()) {
        if (typeof b.text === 'string') {
          s.text = b.text.slice(0, 500_000);
          s.revision += 1;
        }
        if (typeof b.title === 'string') s.title = text(b.title, 200);
        if (typeof b.commentsOn === 'boolean') s.commentsOn = b.commentsOn;
        if (typeof b.emailComments === 'boolean') s.emailComments = b.emailComments;
        if (typeof b.scriptPath === 'string') s.scriptPath = b.scriptPath;
        return send(200, publicLink(s));
      }
      if (method === 'DELETE' && own()) {
        this.scripts.delete(s.token);
        return send(204);
      }
    }
    if (route === '/v1/script-links/:token/comments') {
      if (method === 'GET' && own()) return send(200, { comments: s.comments });
      if (method === 'POST') {
        if (!owner && !s.commentsOn) return send(403, { error: 'comments_off', message: 'Comments are turned off.' });
        if (!owner && typeof b.website === 'string' && b.website !== '') return send(200, { id: `x_${token(4)}` });
        const body = text(b.text, 2000);
        const name = owner ? (this.cloud.accountById(userId)?.name ?? 'Author') : text(b.name, 60);
        if (!body || !name) return send(400, { error: 'bad_comment', message: 'Enter your name and a comment.' });
        const parentId = typeof b.parentId === 'string' && s.comments.some((c) => c.id === b.parentId) ? b.parentId : null;
        const quote = !parentId && typeof b.quote === 'string' && b.quote ? b.quote.slice(0, 300) : null;
        const a = b.anchor;
        const c = {
          id: `sc_${token(6)}`,
          parentId,
          name,
          text: body,
          createdAt: Date.now(),
          byOwner: owner,
          resolvedAt: null,
          quote,
          anchor: quote && a && Number.isSafeInteger(a.start) && Number.isSafeInteger(a.end) ? { start: a.start, end: a.end, revision: Number(b.revision) || s.revision } : null,
        };
        s.comments.push(c);
        return send(200, c);
      }
    }
    if (route === '/v1/script-links/:token/comments/:id' && own()) {
      const c = s.comments.find((x) => x.id === decodeURIComponent(seg[5]));
      if (!c) return send(404, { error: 'not_found' });
      if (method === 'POST') {
        c.resolvedAt = b.resolved === true ? Date.now() : null;
        return send(204);
      }
      if (method === 'DELETE') {
        s.comments = s.comments.filter((x) => x.id !== c.id && x.parentId !== c.id);
        return send(204);
      }
    }
    if (route === '/v1/script-links/:token/report' && method === 'POST') {
      this.reports.push({ script: s.token, reason: String(b.reason ?? 'other'), details: text(b.details, 4000), contact: text(b.contact, 200) });
      return send(204);
    }
  }
}

const dayOf = (t) => new Date(t).toISOString().slice(0, 10);

/** Statistics of a link's views over the last `days` days, computed from what viewers sent. */
export function viewStats(l, days) {
  const since = Date.now() - days * DAY;
  const views = l.views.filter((v) => v.at >= since);
  const count = (key, names) => Object.fromEntries(names.map((n) => [n, views.filter((v) => v[key] === n).length]));
  const byDay = [];
  for (let t = since + DAY; t <= Date.now() + DAY - 1; t += DAY) byDay.push({ day: dayOf(t), views: 0 });
  for (const v of views) {
    const d = byDay.find((x) => x.day === dayOf(v.at));
    if (d) d.views += 1;
  }
  const duration = views.find((v) => v.duration)?.duration ?? null;
  const dropOff =
    duration && views.length
      ? Array.from({ length: 11 }, (_, i) => {
          const at = (duration * i) / 10;
          return { at, share: views.filter((v) => v.furthest >= at || (i === 0 && v.furthest >= 0)).length / views.length };
        })
      : [];
  const sites = new Map();
  for (const v of views) if (v.site) sites.set(v.site, (sites.get(v.site) ?? 0) + 1);
  const watchedSeconds = views.reduce((n, v) => n + v.watched, 0);
  return {
    views: views.length,
    viewers: views.length,
    completed: views.filter((v) => v.completed).length,
    watchedSeconds,
    averageShare: duration && views.length ? views.reduce((n, v) => n + Math.min(1, v.watched / duration), 0) / views.length : null,
    averageSeconds: views.length ? watchedSeconds / views.length : 0,
    byDay,
    dropOff,
    ...(duration ? { duration } : {}),
    steps: [],
    sources: count('source', ['link', 'embed', 'library']),
    sites: [...sites].map(([site, n]) => ({ site, views: n })),
    devices: count('device', ['computer', 'tablet', 'phone']),
    perViewer: false,
    people: [],
    truncated: false,
  };
}

export const LINK_ROUTES = [
  '/v1/links',
  '/v1/links/:token',
  '/v1/links/:token/pass',
  '/v1/links/:token/views',
  '/v1/links/:token/views/:id',
  '/v1/links/:token/answers',
  '/v1/links/:token/manifest',
  '/v1/links/:token/access',
  '/v1/links/:token/invites',
  '/v1/links/:token/invites/:email',
  '/v1/links/:token/codes',
  '/v1/links/:token/codes/:id',
  '/v1/links/:token/webhook',
  '/v1/links/:token/sites',
  '/v1/links/:token/comments',
  '/v1/links/:token/comments/:id',
  '/v1/links/:token/report',
  '/v1/script-links',
  '/v1/script-links/:token',
  '/v1/script-links/:token/comments',
  '/v1/script-links/:token/comments/:id',
  '/v1/script-links/:token/report',
  '/__media/:token/*',
];

