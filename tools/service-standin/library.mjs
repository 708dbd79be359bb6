// The stand-in's online Library: an organisation's published items (from a synced file or a
// share link), categories, collections, follows, likes, bookmarks, comments, reports and
// settings. It refuses what the real service would: outsiders get 404; members get 403 on the
// admin routes (categories' changes, settings, reports) and on changes to another member's
// item, collection or comment; publishing needs the organisation's publishing right and one's
// own file or link.
import { randomBytes } from 'node:crypto';

const token = (n = 9) => randomBytes(n).toString('base64url');
const text = (v, max) => (typeof v === 'string' ? v.trim().slice(0, max) : '');

export const LIBRARY_ROUTES = [
  '/v1/library',
  '/v1/library/:org/live',
  '/v1/library/:org/feed',
  '/v1/library/:org/search',
  '/v1/library/:org/categories',
  '/v1/library/:org/categories/:id',
  '/v1/library/:org/categories/:id/items',
  '/v1/library/:org/creators/:id',
  '/v1/library/:org/creators/:id/follow',
  '/v1/library/:org/collections',
  '/v1/library/:org/collections/:id',
  '/v1/library/:org/collections/:id/items',
  '/v1/library/:org/items',
  '/v1/library/:org/items/:id',
  '/v1/library/:org/items/:id/view',
  '/v1/library/:org/items/:id/like',
  '/v1/library/:org/items/:id/bookmark',
  '/v1/library/:org/items/:id/report',
  '/v1/library/:org/items/:id/comments',
  '/v1/library/:org/publish',
  '/v1/library/:org/bookmarks',
  '/v1/library/:org/following',
  '/v1/library/:org/mine',
  '/v1/library/:org/mine/:id/play',
  '/v1/library/:org/comments/:id',
  '/v1/library/:org/comments/:id/hide',
  '/v1/library/:org/reports',
  '/v1/library/:org/reports/:id',
  '/v1/library/:org/settings',
];

export const REPORT_REASONS = ['other', 'sexual', 'violence', 'copyright', 'ncii', 'csam'];

const refuse = (send, status, error, message) => send(status, { error, message });

export class Library {
  constructor(cloud) {
    this.cloud = cloud;
    this.reset();
  }

  reset() {
    this.open = new Set(); // organisation ids whose Library is open
    this.libs = new Map(); // org id -> its Library's state
    this.pageSize = 24;
    this.live = []; // what GET /live answers, for every organisation
  }

  // --- test controls ---

  /** Opens an organisation's Library. */
  openFor(orgId) {
    this.open.add(orgId);
    return this.#lib(orgId);
  }

  /** Whether the user is in an organisation whose Library is open (the account record's flag). */
  hasLibrary(userId) {
    return [...this.open].some((id) => this.cloud.orgs.orgs.get(id)?.members.has(userId));
  }

  /** Adds an item straight away (tests of pages that need many). */
  addItem(orgId, { creator, title = 'A video', description = '', kind = 'video', linkToken = null, categoryId = null, publishedAt = Date.now(), preparing = false }) {
    const lib = this.#lib(orgId);
    const item = { id: `i_${token(6)}`, orgId, title, description, kind, token: linkToken ?? token(12), creator, views: 0, publishedAt, categoryId, commentsOn: true, preparing, fileId: null, linkToken, likes: new Set(), bookmarks: new Set() };
    lib.items.set(item.id, item);
    return item.id;
  }

  #lib(orgId) {
    let lib = this.libs.get(orgId);
    if (!lib) {
      lib = {
        items: new Map(), categories: new Map(), collections: new Map(), follows: new Set(), comments: new Map(), reports: [],
        settings: { libraryPublish: 'members', libraryComments: true },
      };
      this.libs.set(orgId, lib);
    }
    return lib;
  }

  #name(userId) {
    return this.cloud.accountById(userId)?.name || this.cloud.accountById(userId)?.email || '';
  }

  #canPublish(lib, role) {
    return role === 'admin' || (role === 'member' && lib.settings.libraryPublish === 'members');
  }

  #item(lib, it, userId) {
    const cat = it.categoryId ? lib.categories.get(it.categoryId) : null;
    return {
      id: it.id, orgId: it.orgId, title: it.title, description: it.description, kind: it.kind, token: it.token,
      creator: { id: it.creator, name: this.#name(it.creator) },
      views: it.views, likes: it.likes.size, liked: it.likes.has(userId), bookmarked: it.bookmarks.has(userId),
      publishedAt: it.publishedAt, category: cat ? { id: cat.id, name: cat.name } : null,
      commentsOn: it.commentsOn && lib.settings.libraryComments, preparing: it.preparing,
    };
  }

  #page(list, url, map) {
    const at = Math.max(0, Number(url.searchParams.get('cursor') ?? 0) || 0);
    const items = list.slice(at, at + this.pageSize).map(map);
    return { items, next: at + this.pageSize < list.length ? String(at + this.pageSize) : null };
  }

  #newest(lib) {
    return [...lib.items.values()].sort((a, b) => b.publishedAt - a.publishedAt);
  }

  #collectionsOf(lib, itemId) {
    return [...lib.collections.values()].filter((c) => c.itemIds.includes(itemId));
  }

  #collection(c) {
    return { id: c.id, name: c.name, description: c.description, userId: c.userId, count: c.itemIds.length };
  }

  #setCollections(lib, it, ids, userId) {
    if (!Array.isArray(ids)) return;
    for (const c of lib.collections.values()) {
      if (c.userId !== userId) continue;
      const want = ids.includes(c.id);
      const has = c.itemIds.includes(it.id);
      if (want && !has) c.itemIds.push(it.id);
      if (!want && has) c.itemIds = c.itemIds.filter((x) => x !== it.id);
    }
  }

  #category(lib, id) {
    return id === null || id === undefined || id === '' ? null : lib.categories.has(String(id)) ? String(id) : undefined;
  }

  /** The user's own synced files, in every cloud they use. */
  #ownFiles(userId) {
    const out = [];
    for (const [key, s] of this.cloud.spaces) {
      if (!key.startsWith(`${userId}\n`)) continue;
      const space = key.slice(userId.length + 1);
      for (const f of s.files.values()) if (!f.deleted) out.push({ ...f, space });
    }
    return out;
  }

  /** A share link that plays a synced file: its manifest names the file's object alone. */
  #linkForFile(userId, f, title, width, height) {
    const media = this.cloud.objects.get(f.objectId);
    const manifest = {
      version: 1, kind: 'video', title,
      video: { key: media.key, contentType: media.contentType, size: media.size, ...(width > 0 && height > 0 ? { width, height } : {}) },
      media: [media.key],
    };
    const bytes = Buffer.from(JSON.stringify(manifest));
    const id = `obj_${token(8)}`;
    this.cloud.objects.set(id, { id, key: `library/${token(6)}/manifest.json`, owner: userId, bytes, size: bytes.length, contentType: 'application/json', createdAt: Date.now(), orgId: null, copyOf: null });
    return this.cloud.links.create(userId, id, title).token;
  }

  route(method, route, seg, url, b, userId, send) {
    const part = (i) => {
      try {
        return decodeURIComponent(seg[i] ?? '');
      } catch {
        return '';
      }
    };
    const orgs = this.cloud.orgs.orgs;
    if (route === '/v1/library') {
      if (method !== 'GET') return false;
      const mine = [...orgs.values()].filter((o) => o.members.has(userId));
      const open = mine.filter((o) => this.open.has(o.id));
      if (mine.length > 0 && open.length === 0) return refuse(send, 404, 'library_closed', "The Library isn't open yet.");
      return send(200, {
        orgs: open.map((o) => {
          const role = o.members.get(userId).role;
          return { id: o.id, name: o.name, role, canPublish: this.#canPublish(this.#lib(o.id), role) };
        }),
      });
    }
    const orgId = part(3);
    const org = orgs.get(orgId);
    const me = org?.members.get(userId);
    if (!org || !me || !this.open.has(orgId)) return refuse(send, 404, 'no_org', "That organization doesn't exist, or you aren't in it.");
    const lib = this.#lib(orgId);
    const admin = me.role === 'admin';
    const adminOnly = () => (admin ? true : (refuse(send, 403, 'forbidden', 'Only admins of this organization can do that.'), false));
    const view = (it) => this.#item(lib, it, userId);
    const rest = route.slice('/v1/library/:org'.length);
    const id = part(5);

    if (rest === '/live' && method === 'GET') return send(200, { live: this.live });
    if (rest === '/feed' && method === 'GET') {
      const followed = this.#newest(lib).filter((it) => lib.follows.has(`${userId}\n${it.creator}`));
      const page = this.#page(this.#newest(lib), url, view);
      return send(200, { following: followed.slice(0, 12).map(view), newest: page.items, next: page.next });
    }
    if (rest === '/search' && method === 'GET') {
      const words = (url.searchParams.get('q') ?? '').toLowerCase().split(/\s+/).filter(Boolean);
      const hits = words.length === 0 ? [] : this.#newest(lib).filter((it) => {
        const hay = `${it.title}\n${it.description}`.toLowerCase();
        return words.some((w) => hay.includes(w));
      });
      return send(200, this.#page(hits, url, view));
    }

    if (rest === '/categories') {
      const count = (c) => [...lib.items.values()].filter((it) => it.categoryId === c.id).length;
      if (method === 'GET') return send(200, { categories: [...lib.categories.values()].map((c) => ({ ...c, count: count(c) })) });
      if (method === 'POST' && adminOnly()) {
        const name = text(b.name, 80);
        if (!name) return refuse(send, 400, 'bad_name', 'Enter a name.');
        const parentId = b.parentId ? String(b.parentId) : null;
        if (parentId && lib.categories.get(parentId)?.parentId !== null) return refuse(send, 400, 'bad_parent', 'A category can only go inside a top-level one.');
        const c = { id: `c_${token(6)}`, name, parentId, position: lib.categories.size };
        lib.categories.set(c.id, c);
        return send(200, { category: { ...c, count: 0 } });
      }
      return method === 'GET' || method === 'POST' ? undefined : false;
    }
    if (rest === '/categories/:id') {
      const c = lib.categories.get(id);
      if (!adminOnly()) return;
      if (!c) return refuse(send, 404, 'not_found', "That category doesn't exist.");
      if (method === 'PUT') {
        if (typeof b.name === 'string') c.name = text(b.name, 80) || c.name;
        if (Number.isSafeInteger(b.position)) c.position = b.position;
        return send(200, { category: c });
      }
      if (method === 'DELETE') {
        for (const x of [...lib.categories.values()]) if (x.id === c.id || x.parentId === c.id) lib.categories.delete(x.id);
        for (const it of lib.items.values()) if (it.categoryId && !lib.categories.has(it.categoryId)) it.categoryId = null;
        return send(204);
      }
      return false;
    }
    if (rest === '/categories/:id/items' && method === 'GET') {
      return send(200, this.#page(this.#newest(lib).filter((it) => it.categoryId === id), url, view));
    }

    if (rest === '/creators/:id' && method === 'GET') {
      if (!org.members.has(id)) return refuse(send, 404, 'not_found', "That person isn't in this organization.");
      const followers = [...lib.follows].filter((f) => f.endsWith(`\n${id}`)).length;
      const page = this.#page(this.#newest(lib).filter((it) => it.creator === id), url, view);
      return send(200, {
        creator: { id, name: this.#name(id), followers, following: lib.follows.has(`${userId}\n${id}`) },
        collections: [...lib.collections.values()].filter((c) => c.userId === id).map((c) => this.#collection(c)),
        ...page,
      });
    }
    if (rest === '/creators/:id/follow') {
      if (!org.members.has(id) || id === userId) return refuse(send, 400, 'bad_creator', "You can't follow that person.");
      if (method === 'PUT') lib.follows.add(`${userId}\n${id}`);
      else if (method === 'DELETE') lib.follows.delete(`${userId}\n${id}`);
      else return false;
      return send(204);
    }
    if (rest === '/following' && method === 'GET') {
      const ids = [...lib.follows].filter((f) => f.startsWith(`${userId}\n`)).map((f) => f.slice(userId.length + 1));
      return send(200, {
        creators: ids.map((c) => ({ id: c, name: this.#name(c), followers: [...lib.follows].filter((f) => f.endsWith(`\n${c}`)).length, following: true })),
      });
    }

    if (rest === '/collections' && method === 'POST') {
      const name = text(b.name, 120);
      if (!name) return refuse(send, 400, 'bad_name', 'Enter a name.');
      const c = { id: `k_${token(6)}`, name, description: '', userId, itemIds: [] };
      lib.collections.set(c.id, c);
      return send(200, { collection: this.#collection(c) });
    }
    if (rest.startsWith('/collections/:id')) {
      const c = lib.collections.get(id);
      if (!c) return refuse(send, 404, 'not_found', "That collection doesn't exist.");
      if (method === 'GET' && rest === '/collections/:id') {
        return send(200, { collection: { ...this.#collection(c), creator: { id: c.userId, name: this.#name(c.userId) } }, items: c.itemIds.map((x) => lib.items.get(x)).filter(Boolean).map(view) });
      }
      if (c.userId !== userId) return refuse(send, 403, 'forbidden', 'Only the collection’s creator can change it.');
      if (rest === '/collections/:id/items' && method === 'PUT') {
        if (!Array.isArray(b.itemIds) || !b.itemIds.every((x) => lib.items.has(String(x)))) return refuse(send, 400, 'bad_items', 'Those videos aren’t all in the Library.');
        c.itemIds = [...new Set(b.itemIds.map(String))];
        return send(204);
      }
      if (rest !== '/collections/:id') return false;
      if (method === 'PUT') {
        if (typeof b.name === 'string') c.name = text(b.name, 120) || c.name;
        if (typeof b.description === 'string') c.description = text(b.description, 2000);
        return send(200, { collection: this.#collection(c) });
      }
      if (method === 'DELETE') {
        lib.collections.delete(c.id);
        return send(204);
      }
      return false;
    }

    if ((rest === '/items' || rest === '/publish') && method === 'POST') {
      if (!this.#canPublish(lib, me.role)) return refuse(send, 403, 'no_publish', "You can't publish to this organization's Library.");
      const title = text(b.title, 200);
      if (!title) return refuse(send, 400, 'bad_title', 'Enter a title.');
      const categoryId = this.#category(lib, b.categoryId);
      if (categoryId === undefined) return refuse(send, 400, 'bad_category', "That category doesn't exist.");
      let linkToken;
      let fileId = null;
      let kind = 'video';
      if (rest === '/items') {
        const l = this.cloud.links.links.get(String(b.linkToken ?? ''));
        if (!l || l.revokedAt || l.removedAt) return refuse(send, 404, 'no_link', "That link doesn't exist.");
        if (l.owner !== userId) return refuse(send, 403, 'not_owner', 'Only the link’s owner can publish it.');
        linkToken = l.token;
        kind = l.projectId ? 'project' : 'video';
      } else {
        const f = this.#ownFiles(userId).find((x) => x.id === String(b.fileId ?? ''));
        if (!f) return refuse(send, 404, 'no_file', "That file isn't synced.");
        fileId = f.id;
        linkToken = this.#linkForFile(userId, f, title, Number(b.width) || 0, Number(b.height) || 0);
      }
      const it = {
        id: `i_${token(6)}`, orgId, title, description: text(b.description, 5000), kind, token: linkToken, creator: userId, views: 0,
        publishedAt: Date.now(), categoryId, commentsOn: true, preparing: false, fileId, linkToken: rest === '/items' ? linkToken : null,
        likes: new Set(), bookmarks: new Set(),
      };
      lib.items.set(it.id, it);
      this.#setCollections(lib, it, b.collectionIds, userId);
      return send(200, { item: view(it) });
    }
    if (rest.startsWith('/items/:id')) {
      const it = lib.items.get(id);
      if (!it) return refuse(send, 404, 'not_found', "That video isn't in the Library.");
      const own = it.creator === userId;
      if (rest === '/items/:id') {
        if (method === 'GET') return send(200, { item: view(it), collections: this.#collectionsOf(lib, it.id).map((c) => this.#collection(c)) });
        if (!own && !admin) return refuse(send, 403, 'forbidden', 'Only its creator or an admin can change this video.');
        if (method === 'PUT') {
          const categoryId = b.categoryId === undefined ? it.categoryId : this.#category(lib, b.categoryId);
          if (categoryId === undefined) return refuse(send, 400, 'bad_category', "That category doesn't exist.");
          // An admin changes only where someone else's item is filed and whether it takes comments.
          if (own) {
            if (typeof b.title === 'string') it.title = text(b.title, 200) || it.title;
            if (typeof b.description === 'string') it.description = text(b.description, 5000);
            this.#setCollections(lib, it, b.collectionIds, userId);
          }
          it.categoryId = categoryId;
          if (typeof b.commentsOn === 'boolean') it.commentsOn = b.commentsOn;
          return send(200, { item: view(it) });
        }
        if (method === 'DELETE') {
          lib.items.delete(it.id);
          for (const c of lib.collections.values()) c.itemIds = c.itemIds.filter((x) => x !== it.id);
          lib.comments.delete(it.id);
          return send(204);
        }
        return false;
      }
      if (rest === '/items/:id/view' && method === 'POST') {
        it.views += 1;
        return send(204);
      }
      if (rest === '/items/:id/like' || rest === '/items/:id/bookmark') {
        const set = rest.endsWith('like') ? it.likes : it.bookmarks;
        if (method === 'PUT') set.add(userId);
        else if (method === 'DELETE') set.delete(userId);
        else return false;
        return send(204);
      }
      if (rest === '/items/:id/report' && method === 'POST') {
        if (!REPORT_REASONS.includes(b.reason)) return refuse(send, 400, 'bad_reason', 'Choose what’s wrong.');
        const comment = b.commentId ? (lib.comments.get(it.id) ?? []).find((c) => c.id === String(b.commentId)) : null;
        if (b.commentId && !comment) return refuse(send, 404, 'not_found', "That comment doesn't exist.");
        lib.reports.push({ id: `r_${token(6)}`, reason: b.reason, details: text(b.details, 2000), itemId: it.id, commentId: comment?.id ?? null, reporter: userId, status: 'open', createdAt: Date.now() });
        return send(204);
      }
      if (rest === '/items/:id/comments') {
        const list = lib.comments.get(it.id) ?? [];
        const on = it.commentsOn && lib.settings.libraryComments;
        const moderator = own || admin;
        if (method === 'GET') {
          const shown = on ? list.filter((c) => !c.hidden || moderator) : [];
          return send(200, { comments: shown.map((c) => this.#comment(c, userId)) });
        }
        if (method === 'POST') {
          if (!on) return refuse(send, 403, 'comments_off', 'Comments are off for this video.');
          const t = text(b.text, 2000);
          if (!t) return refuse(send, 400, 'empty', 'Write a comment first.');
          if (/https?:\/\/|www\./i.test(t)) return refuse(send, 400, 'no_links', "Links aren't allowed in comments.");
          let parentId = null;
          if (b.parentId) {
            const parent = list.find((c) => c.id === String(b.parentId));
            if (!parent || parent.parentId) return refuse(send, 400, 'bad_parent', 'You can only reply to a comment.');
            parentId = parent.id;
          }
          const c = { id: `m_${token(6)}`, itemId: it.id, parentId, userId, text: t, createdAt: Date.now(), hidden: false };
          list.push(c);
          lib.comments.set(it.id, list);
          return send(200, { comment: this.#comment(c, userId) });
        }
        return false;
      }
      return false;
    }

    if (rest.startsWith('/comments/:id')) {
      let found = null;
      for (const list of lib.comments.values()) found ??= list.find((c) => c.id === id) ?? null;
      if (!found) return refuse(send, 404, 'not_found', "That comment doesn't exist.");
      const it = lib.items.get(found.itemId);
      const moderator = admin || it?.creator === userId;
      if (rest === '/comments/:id/hide' && method === 'POST') {
        if (!moderator) return refuse(send, 403, 'forbidden', 'Only the video’s creator or an admin can hide comments.');
        found.hidden = b.hidden === true;
        return send(204);
      }
      if (rest === '/comments/:id' && method === 'DELETE') {
        if (!moderator && found.userId !== userId) return refuse(send, 403, 'forbidden', 'You can only delete your own comments.');
        const list = lib.comments.get(found.itemId) ?? [];
        lib.comments.set(found.itemId, list.filter((c) => c.id !== found.id && c.parentId !== found.id));
        return send(204);
      }
      return false;
    }

    if (rest === '/bookmarks' && method === 'GET') return send(200, this.#page(this.#newest(lib).filter((it) => it.bookmarks.has(userId)), url, view));
    if (rest === '/mine' && method === 'GET') {
      const items = [...lib.items.values()];
      const links = [...this.cloud.links.links.values()].filter((l) => l.owner === userId && !l.revokedAt && !l.removedAt);
      return send(200, {
        synced: this.#ownFiles(userId).map((f) => {
          const it = items.find((x) => x.fileId === f.id);
          return { fileId: f.id, name: f.path, size: f.size, modifiedAt: f.modifiedAt, contentType: f.contentType, captions: false, space: f.space, published: it?.id ?? null, preparing: it?.preparing ?? false };
        }),
        links: links
          .filter((l) => !items.some((x) => x.fileId && x.token === l.token))
          .map((l) => ({ token: l.token, title: l.title, kind: l.projectId ? 'project' : 'video', createdAt: l.createdAt, published: items.find((x) => x.linkToken === l.token)?.id ?? null })),
      });
    }
    if (rest === '/mine/:id/play' && method === 'GET') {
      const f = this.#ownFiles(userId).find((x) => x.id === id);
      if (!f) return refuse(send, 404, 'no_file', "That file isn't synced.");
      return send(200, { url: this.cloud.objectUrl(f.objectId) });
    }

    if (rest === '/reports' && method === 'GET') {
      if (!adminOnly()) return;
      return send(200, {
        reports: lib.reports.map((r) => {
          const it = lib.items.get(r.itemId);
          const c = r.commentId ? (lib.comments.get(r.itemId) ?? []).find((x) => x.id === r.commentId) : null;
          return { id: r.id, reason: r.reason, details: r.details, itemId: r.itemId, itemTitle: it?.title ?? null, commentId: r.commentId, commentText: c?.text ?? null, reporter: { name: this.#name(r.reporter) }, status: r.status, createdAt: r.createdAt };
        }),
      });
    }
    if (rest === '/reports/:id' && method === 'POST') {
      if (!adminOnly()) return;
      const r = lib.reports.find((x) => x.id === id);
      if (!r) return refuse(send, 404, 'not_found', "That report doesn't exist.");
      if (!['open', 'dismissed', 'actioned'].includes(b.status)) return refuse(send, 400, 'bad_status', 'Unknown status.');
      r.status = b.status;
      return send(204);
    }
    if (rest === '/settings') {
      if (!adminOnly()) return;
      if (method === 'PUT') {
        if (b.libraryPublish === 'members' || b.libraryPublish === 'admins') lib.settings.libraryPublish = b.libraryPublish;
        if (typeof b.libraryComments === 'boolean') lib.settings.libraryComments = b.libraryComments;
      } else if (method !== 'GET') return false;
      return send(200, { ...lib.settings });
    }
    return false;
  }

  #comment(c, userId) {
    return { id: c.id, parentId: c.parentId, user: { name: this.#name(c.userId) }, text: c.text, createdAt: c.createdAt, hidden: c.hidden, mine: c.userId === userId };
  }
}
