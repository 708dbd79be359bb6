// The stand-in's Library: who may call what (members get 403 on admin routes and on others'
// items), publishing a synced file or one's own link, likes, comments and their moderation,
// search in titles and descriptions, paging, and faults per route.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';

let service: StandIn;
let admin: { userId: string; token: string };
let member: { userId: string; token: string };
let outsider: { userId: string; token: string };
let org: string;

async function call(who: { token: string }, method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const res = await fetch(`${service.url}/v1/library${path}`, {
    method,
    headers: { Authorization: `Bearer ${who.token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

/** A link the account owns, made the way the app makes one (an uploaded manifest). */
function linkOf(userId: string, title: string): string {
  const c = service.cloud as any;
  const bytes = Buffer.from(JSON.stringify({ version: 1, kind: 'video', title, video: { key: 'v.mp4' }, media: ['v.mp4'] }));
  c.objects.set(`obj_${title}`, { id: `obj_${title}`, key: `${title}/manifest.json`, owner: userId, bytes, size: bytes.length, contentType: 'application/json' });
  return c.links.create(userId, `obj_${title}`, title).token;
}

beforeEach(async () => {
  service = await startStandIn();
  admin = service.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  member = service.cloud.addAccount({ email: 'bob@school.edu', name: 'Bob' });
  outsider = service.cloud.addAccount({ email: 'oz@other.org', name: 'Oz' });
  org = service.cloud.orgs.addOrg({ name: 'Biology', admins: [admin.userId] });
  service.cloud.orgs.addMember(org, member.userId, 'member');
  service.cloud.library.openFor(org);
});
afterEach(async () => {
  await service.close();
});

describe('the Library of an organisation', () => {
  it('lists the open Libraries with the publishing right; 404 while none is open', async () => {
    expect((await call(member, 'GET', '')).body).toEqual({ orgs: [{ id: org, name: 'Biology', role: 'member', canPublish: true }] });
    await call(admin, 'PUT', `/${org}/settings`, { libraryPublish: 'admins' });
    expect((await call(member, 'GET', '')).body.orgs[0].canPublish).toBe(false);
    expect((await call(member, 'POST', `/${org}/items`, { linkToken: linkOf(member.userId, 'x'), title: 'X' })).status).toBe(403);
    service.cloud.library.open.clear();
    expect((await call(member, 'GET', '')).status).toBe(404);
    expect((await call(outsider, 'GET', '')).body).toEqual({ orgs: [] });
  });

  it('answers 403 to members on the admin routes and 404 to outsiders', async () => {
    const routes: [string, string, unknown?][] = [
      ['GET', '/settings'],
      ['PUT', '/settings', { libraryComments: false }],
      ['POST', '/categories', { name: 'Labs', parentId: null }],
      ['GET', '/reports'],
    ];
    for (const [method, path, body] of routes) {
      expect([path, (await call(member, method, `/${org}${path}`, body)).status]).toEqual([path, 403]);
      expect([path, (await call(outsider, method, `/${org}${path}`, body)).status]).toEqual([path, 404]);
      expect([path, (await call(admin, method, `/${org}${path}`, body)).status]).toEqual([path, 200]);
    }
  });

  it('publishes only one’s own link, and only its creator or an admin changes the item', async () => {
    const adaLink = linkOf(admin.userId, 'ada');
    expect((await call(member, 'POST', `/${org}/items`, { linkToken: adaLink, title: 'Not mine' })).status).toBe(403);
    const made = await call(member, 'POST', `/${org}/items`, { linkToken: linkOf(member.userId, 'bob'), title: 'Cells', description: 'Mitosis, slowly' });
    expect(made.status).toBe(200);
    const id = made.body.item.id;
    expect(made.body.item).toMatchObject({ title: 'Cells', creator: { id: member.userId, name: 'Bob' }, likes: 0, liked: false });

    const other = service.cloud.addAccount({ email: 'cy@school.edu', name: 'Cy' });
    service.cloud.orgs.addMember(org, other.userId, 'member');
    expect((await call(other, 'PUT', `/${org}/items/${id}`, { title: 'Mine now' })).status).toBe(403);
    expect((await call(other, 'DELETE', `/${org}/items/${id}`)).status).toBe(403);
    // An admin files someone else's item and turns its comments off, but can't retitle it.
    const cat = (await call(admin, 'POST', `/${org}/categories`, { name: 'Labs', parentId: null })).body.category;
    const edited = await call(admin, 'PUT', `/${org}/items/${id}`, { title: 'Renamed', categoryId: cat.id, commentsOn: false });
    expect(edited.body.item).toMatchObject({ title: 'Cells', category: { id: cat.id, name: 'Labs' }, commentsOn: false });
  });

  it('publishes a synced file through a link whose media is the file itself', async () => {
    const c = service.cloud as any;
    const bytes = Buffer.from('not really a video');
    c.objects.set('obj_f', { id: 'obj_f', key: 'Recordings/talk.webm', owner: member.userId, bytes, size: bytes.length, contentType: 'video/webm' });
    c.space(member.userId, '').files.set('f_1', { id: 'f_1', path: 'Recordings/talk.webm', version: 1, size: bytes.length, contentType: 'video/webm', modifiedAt: 5, objectId: 'obj_f' });
    const mine = await call(member, 'GET', `/${org}/mine`);
    expect(mine.body.synced).toEqual([expect.objectContaining({ fileId: 'f_1', name: 'Recordings/talk.webm', published: null })]);
    expect((await call(admin, 'POST', `/${org}/publish`, { fileId: 'f_1', title: 'Theirs' })).status).toBe(404);
    const item = (await call(member, 'POST', `/${org}/publish`, { fileId: 'f_1', title: 'Talk', width: 640, height: 360, duration: 3 })).body.item;
    expect((await call(member, 'GET', `/${org}/mine`)).body.synced[0].published).toBe(item.id);

    const info = await (await fetch(`${service.url}/v1/links/${item.token}`)).json();
    const manifest = await (await fetch(info.manifestUrl)).json();
    expect(manifest.video).toMatchObject({ key: 'Recordings/talk.webm', width: 640, height: 360 });
    const media = await fetch(`${info.mediaBaseUrl}Recordings/talk.webm`);
    expect(await media.text()).toBe('not really a video');
    const play = await call(member, 'GET', `/${org}/mine/f_1/play`);
    expect(await (await fetch(play.body.url)).text()).toBe('not really a video');
  });

  it('keeps likes, bookmarks and follows per person, and finds words in titles and descriptions', async () => {
    const a = (await call(member, 'POST', `/${org}/items`, { linkToken: linkOf(member.userId, 'a'), title: 'Cells', description: 'About mitosis' })).body.item.id;
    await call(member, 'POST', `/${org}/items`, { linkToken: linkOf(member.userId, 'b'), title: 'Frogs', description: 'Pond life' });
    await call(admin, 'PUT', `/${org}/items/${a}/like`);
    await call(admin, 'PUT', `/${org}/items/${a}/bookmark`);
    await call(admin, 'PUT', `/${org}/creators/${member.userId}/follow`);
    expect((await call(admin, 'GET', `/${org}/items/${a}`)).body.item).toMatchObject({ likes: 1, liked: true, bookmarked: true });
    expect((await call(member, 'GET', `/${org}/items/${a}`)).body.item).toMatchObject({ likes: 1, liked: false, bookmarked: false });
    expect((await call(admin, 'GET', `/${org}/bookmarks`)).body.items.map((i: any) => i.id)).toEqual([a]);
    expect((await call(admin, 'GET', `/${org}/feed`)).body.following).toHaveLength(2);
    expect((await call(admin, 'GET', `/${org}/following`)).body.creators).toEqual([{ id: member.userId, name: 'Bob', followers: 1, following: true }]);
    for (const [q, titles] of [['MITOSIS', ['Cells']], ['pond cells', ['Frogs', 'Cells']], ['', []]] as const) {
      expect((await call(admin, 'GET', `/${org}/search?q=${encodeURIComponent(q)}`)).body.items.map((i: any) => i.title)).toEqual(titles);
    }
  });

  it('pages long lists with a cursor', async () => {
    service.cloud.library.pageSize = 2;
    for (let i = 0; i < 5; i++) service.cloud.library.addItem(org, { creator: member.userId, title: `v${i}`, publishedAt: i });
    const seen: string[] = [];
    let cursor: string | null = '';
    while (cursor !== null) {
      const page: any = (await call(admin, 'GET', `/${org}/feed${cursor ? `?cursor=${cursor}` : ''}`)).body;
      seen.push(...page.newest.map((i: any) => i.title));
      cursor = page.next;
    }
    expect(seen).toEqual(['v4', 'v3', 'v2', 'v1', 'v0']);
  });

  it('moderates comments: hidden ones reach only moderators, deleting takes replies, reports reach admins', async () => {
    const id = service.cloud.library.addItem(org, { creator: admin.userId, title: 'Lecture' });
    const top = (await call(member, 'POST', `/${org}/items/${id}/comments`, { text: 'Great <b>talk</b>' })).body.comment;
    expect(top).toMatchObject({ text: 'Great <b>talk</b>', user: { name: 'Bob' }, mine: true, parentId: null });
    expect((await call(member, 'POST', `/${org}/items/${id}/comments`, { text: 'see https://x.example' })).status).toBe(400);
    const reply = (await call(admin, 'POST', `/${org}/items/${id}/comments`, { text: 'Thanks', parentId: top.id })).body.comment;
    expect((await call(member, 'POST', `/${org}/items/${id}/comments`, { text: 'deeper', parentId: reply.id })).status).toBe(400);

    expect((await call(member, 'POST', `/${org}/comments/${reply.id}/hide`, { hidden: true })).status).toBe(403);
    await call(admin, 'POST', `/${org}/comments/${reply.id}/hide`, { hidden: true });
    expect((await call(member, 'GET', `/${org}/items/${id}/comments`)).body.comments).toHaveLength(1);
    expect((await call(admin, 'GET', `/${org}/items/${id}/comments`)).body.comments).toHaveLength(2);

    expect((await call(member, 'POST', `/${org}/items/${id}/report`, { reason: 'nonsense' })).status).toBe(400);
    expect((await call(member, 'POST', `/${org}/items/${id}/report`, { reason: 'other', details: 'Off topic', commentId: reply.id })).status).toBe(204);
    const [report] = (await call(admin, 'GET', `/${org}/reports`)).body.reports;
    expect(report).toMatchObject({ reason: 'other', itemTitle: 'Lecture', commentText: 'Thanks', reporter: { name: 'Bob' }, status: 'open' });

    expect((await call(member, 'DELETE', `/${org}/comments/${top.id}`)).status).toBe(204);
    expect((await call(admin, 'GET', `/${org}/items/${id}/comments`)).body.comments).toEqual([]);

    await call(admin, 'PUT', `/${org}/settings`, { libraryComments: false });
    expect((await call(member, 'POST', `/${org}/items/${id}/comments`, { text: 'Hello' })).status).toBe(403);
    expect((await call(member, 'GET', `/${org}/items/${id}`)).body.item.commentsOn).toBe(false);
  });

  it('deleting a top-level category takes its children; only a collection’s creator changes it', async () => {
    const top = (await call(admin, 'POST', `/${org}/categories`, { name: 'Science', parentId: null })).body.category;
    const child = (await call(admin, 'POST', `/${org}/categories`, { name: 'Biology', parentId: top.id })).body.category;
    expect((await call(admin, 'POST', `/${org}/categories`, { name: 'Too deep', parentId: child.id })).status).toBe(400);
    await call(admin, 'DELETE', `/${org}/categories/${top.id}`);
    expect((await call(member, 'GET', `/${org}/categories`)).body.categories).toEqual([]);

    const col = (await call(member, 'POST', `/${org}/collections`, { name: 'Lit 101' })).body.collection;
    expect((await call(admin, 'PUT', `/${org}/collections/${col.id}`, { name: 'Mine', description: '' })).status).toBe(403);
    const a = service.cloud.library.addItem(org, { creator: member.userId, title: 'a' });
    const b = service.cloud.library.addItem(org, { creator: member.userId, title: 'b' });
    expect((await call(member, 'PUT', `/${org}/collections/${col.id}/items`, { itemIds: [b, a] })).status).toBe(204);
    expect((await call(admin, 'GET', `/${org}/collections/${col.id}`)).body.items.map((i: any) => i.title)).toEqual(['b', 'a']);
  });

  it('takes faults per route', async () => {
    service.cloud.fault('PUT', '/v1/library/:org/items/:id/like', { status: 503, times: 1 });
    const id = service.cloud.library.addItem(org, { creator: admin.userId });
    expect((await call(member, 'PUT', `/${org}/items/${id}/like`)).status).toBe(503);
    expect((await call(member, 'PUT', `/${org}/items/${id}/like`)).status).toBe(204);
  });
});
