// The online Library's service calls, each answer checked before use.
import { cloudRequest, type CloudRequest } from '../client';
import { read, type Category, type Collection, type Creator, type LibraryComment, type LibraryItem, type LibraryOrg, type LibraryReport, type LibrarySettings, type LinkEntry, type LiveEntry, type SyncedEntry } from './model';

export type Paged = { items: LibraryItem[]; next: string | null };

const more = (cursor?: string | null) => (cursor ? `?cursor=${encodeURIComponent(cursor)}` : '');
const seg = encodeURIComponent;

/** The organisations whose Library the user is in; null when the Library isn't open (404). */
export async function libraryOrgs(request: CloudRequest = cloudRequest): Promise<LibraryOrg[] | null> {
  try {
    return read.list(read.obj(await request('GET', '/v1/library')).orgs, read.org);
  } catch (e) {
    if ((e as { status?: number }).status === 404) return null;
    throw e;
  }
}

export interface PublishFields {
  title: string;
  description: string;
  categoryId: string | null;
  collectionIds: string[];
}

export function libraryApi(org: string, request: CloudRequest = cloudRequest) {
  const base = `/v1/library/${seg(org)}`;
  const get = async (path: string) => request('GET', base + path);
  const send = (method: string, path: string, body?: unknown) => request(method, base + path, body);
  return {
    live: async (): Promise<LiveEntry[]> => read.list(read.obj(await get('/live')).live, read.live),
    feed: async (cursor?: string | null): Promise<{ following: LibraryItem[]; newest: LibraryItem[]; next: string | null }> => {
      const o = read.obj(await get(`/feed${more(cursor)}`));
      return { following: read.list(o.following ?? [], read.item), ...(({ items, next }) => ({ newest: items, next }))(read.page(o, 'newest')) };
    },
    search: async (q: string, cursor?: string | null): Promise<Paged> =>
      read.page(await get(`/search?q=${seg(q)}${cursor ? `&cursor=${seg(cursor)}` : ''}`)),
    categories: async (): Promise<Category[]> => read.list(read.obj(await get('/categories')).categories, read.category),
    categoryItems: async (id: string, cursor?: string | null): Promise<Paged> => read.page(await get(`/categories/${seg(id)}/items${more(cursor)}`)),
    addCategory: async (name: string, parentId: string | null): Promise<Category> => read.category(read.obj(await send('POST', '/categories', { name, parentId })).category),
    changeCategory: async (id: string, change: { name: string } | { position: number }): Promise<Category> =>
      read.category(read.obj(await send('PUT', `/categories/${seg(id)}`, change)).category),
    deleteCategory: (id: string) => send('DELETE', `/categories/${seg(id)}`),
    creator: async (id: string, cursor?: string | null): Promise<{ creator: Creator; collections: Collection[] } & Paged> => {
      const o = read.obj(await get(`/creators/${seg(id)}${more(cursor)}`));
      return { creator: read.creator(o.creator), collections: read.list(o.collections ?? [], read.collection), ...read.page(o) };
    },
    follow: (id: string, on: boolean) => send(on ? 'PUT' : 'DELETE', `/creators/${seg(id)}/follow`),
    collection: async (id: string): Promise<{ collection: Collection & { creator: { id: string; name: string } }; items: LibraryItem[] }> => {
      const o = read.obj(await get(`/collections/${seg(id)}`));
      const c = read.obj(o.collection);
      const creator = c.creator === undefined ? { id: String(c.userId ?? ''), name: '' } : { id: String(read.obj(c.creator).id ?? ''), name: String(read.obj(c.creator).name ?? '') };
      return { collection: { ...read.collection(c), creator }, items: read.list(o.items, read.item) };
    },
    addCollection: async (name: string): Promise<Collection> => read.collection(read.obj(await send('POST', '/collections', { name })).collection),
    changeCollection: async (id: string, name: string, description: string): Promise<Collection> =>
      read.collection(read.obj(await send('PUT', `/collections/${seg(id)}`, { name, description })).collection),
    orderCollection: (id: string, itemIds: string[]) => send('PUT', `/collections/${seg(id)}/items`, { itemIds }),
    deleteCollection: (id: string) => send('DELETE', `/collections/${seg(id)}`),
    item: async (id: string): Promise<{ item: LibraryItem; collections: Collection[] }> => {
      const o = read.obj(await get(`/items/${seg(id)}`));
      return { item: read.item(o.item), collections: read.list(o.collections ?? [], read.collection) };
    },
    publishLink: async (linkToken: string, f: PublishFields): Promise<LibraryItem> => read.item(read.obj(await send('POST', '/items', { linkToken, ...f })).item),
    publishFile: async (fileId: string, f: PublishFields & { width: number; height: number; duration: number }): Promise<LibraryItem> =>
      read.item(read.obj(await send('POST', '/publish', { fileId, ...f })).item),
    editItem: async (id: string, change: Record<string, unknown>): Promise<LibraryItem> => read.item(read.obj(await send('PUT', `/items/${seg(id)}`, change)).item),
    removeItem: (id: string) => send('DELETE', `/items/${seg(id)}`),
    viewed: (id: string) => send('POST', `/items/${seg(id)}/view`),
    like: (id: string, on: boolean) => send(on ? 'PUT' : 'DELETE', `/items/${seg(id)}/like`),
    bookmark: (id: string, on: boolean) => send(on ? 'PUT' : 'DELETE', `/items/${seg(id)}/bookmark`),
    report: (id: string, body: { reason: string; details?: string; commentId?: string }) => send('POST', `/items/${seg(id)}/report`, body),
    bookmarks: async (cursor?: string | null): Promise<Paged> => read.page(await get(`/bookmarks${more(cursor)}`)),
    following: async (): Promise<Creator[]> => read.list(read.obj(await get('/following')).creators, read.creator),
    mine: async (): Promise<{ synced: SyncedEntry[]; links: LinkEntry[] }> => {
      const o = read.obj(await get('/mine'));
      return { synced: read.list(o.synced, read.synced), links: read.list(o.links, read.link) };
    },
    play: async (fileId: string): Promise<string> => String(read.obj(await get(`/mine/${seg(fileId)}/play`)).url ?? ''),
    comments: async (id: string): Promise<LibraryComment[]> => read.list(read.obj(await get(`/items/${seg(id)}/comments`)).comments, read.comment),
    comment: async (id: string, text: string, parentId?: string): Promise<LibraryComment> =>
      read.comment(read.obj(await send('POST', `/items/${seg(id)}/comments`, parentId ? { text, parentId } : { text })).comment),
    hideComment: (id: string, hidden: boolean) => send('POST', `/comments/${seg(id)}/hide`, { hidden }),
    deleteComment: (id: string) => send('DELETE', `/comments/${seg(id)}`),
    reports: async (): Promise<LibraryReport[]> => read.list(read.obj(await get('/reports')).reports, read.report),
    setReport: (id: string, status: string) => send('POST', `/reports/${seg(id)}`, { status }),
    settings: async (): Promise<LibrarySettings> => read.settings(await get('/settings')),
    changeSettings: async (change: Partial<LibrarySettings>): Promise<LibrarySettings> => read.settings(await send('PUT', '/settings', change)),
  };
}

export type LibraryApi = ReturnType<typeof libraryApi>;
