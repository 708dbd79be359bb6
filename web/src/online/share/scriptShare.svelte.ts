// The author's side of script links: the service calls, sharing (taking over an existing link),
// and the comment state of the script open in the editor, polled while the page is seen.
import { cloudRequest, CloudError, type CloudRequest } from '../client';
import { commentCounts, markSeen, pollWhileVisible, readScriptComment, readSeen, type ScriptComment } from './scriptLinks';

export interface ScriptLink {
  token: string;
  url: string;
  scriptPath: string;
  text: string;
  title: string;
  revision: number;
  commentsOn: boolean;
  emailComments: boolean;
  removedAt: number | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A script link as the service sends it; null without a token and address. */
export function readScriptLink(v: unknown): ScriptLink | null {
  if (!isObject(v) || typeof v.token !== 'string' || typeof v.url !== 'string') return null;
  return {
    token: v.token,
    url: v.url,
    scriptPath: typeof v.scriptPath === 'string' ? v.scriptPath : '',
    text: typeof v.text === 'string' ? v.text : '',
    title: typeof v.title === 'string' ? v.title : '',
    revision: typeof v.revision === 'number' && Number.isFinite(v.revision) ? v.revision : 1,
    commentsOn: v.commentsOn !== false,
    emailComments: v.emailComments === true,
    removedAt: typeof v.removedAt === 'number' ? v.removedAt : null,
  };
}

const base = (token: string) => `/v1/script-links/${encodeURIComponent(token)}`;

export function scriptLinkCalls(request: CloudRequest = cloudRequest) {
  const link = async (p: Promise<unknown>) => {
    const l = readScriptLink(await p);
    if (!l) throw new Error('The service sent an unreadable link.');
    return l;
  };
  return {
    async find(scriptPath: string): Promise<ScriptLink | null> {
      const v = await request<{ links?: unknown }>('GET', `/v1/script-links?scriptPath=${encodeURIComponent(scriptPath)}`);
      return (Array.isArray(v?.links) ? v.links : []).map(readScriptLink).find((l) => l !== null) ?? null;
    },
    /** Shares a script; when it already has a link, that link's copy and title are updated instead. */
    async share(body: { text: string; title: string; scriptPath: string; emailComments: boolean }): Promise<ScriptLink> {
      try {
        return await link(request('POST', '/v1/script-links', body));
      } catch (e) {
        const token = e instanceof CloudError && e.code === 'link_exists' ? e.detail.token : null;
        if (typeof token !== 'string' || token === '') throw e;
        return link(request('PUT', base(token), { text: body.text, title: body.title }));
      }
    },
    update: (token: string, body: Record<string, unknown>) => link(request('PUT', base(token), body)),
    remove: (token: string) => request('DELETE', base(token)).then(() => undefined),
    async comments(token: string): Promise<ScriptComment[]> {
      const v = await request<{ comments?: unknown }>('GET', `${base(token)}/comments`);
      return (Array.isArray(v?.comments) ? v.comments : []).map(readScriptComment).filter((c): c is ScriptComment => c !== null);
    },
    reply: (token: string, parentId: string, text: string) => request('POST', `${base(token)}/comments`, { parentId, text }).then(() => undefined),
    resolve: (token: string, id: string, resolved: boolean) =>
      request('POST', `${base(token)}/comments/${encodeURIComponent(id)}`, { resolved }).then(() => undefined),
    delete: (token: string, id: string) => request('DELETE', `${base(token)}/comments/${encodeURIComponent(id)}`).then(() => undefined),
  };
}

export type ScriptLinkCalls = ReturnType<typeof scriptLinkCalls>;

/** The comments of the script open in the editor. */
export class ScriptComments {
  link = $state<ScriptLink | null>(null);
  comments = $state<ScriptComment[]>([]);
  panelOpen = $state(false);
  seen = $state(0);
  #path: string | null = null;
  #stop: (() => void) | null = null;
  #lookup = 0;
  readonly calls: ScriptLinkCalls;
  readonly #storage: () => Storage;
  readonly #pollEvery: (task: () => Promise<unknown>, period: number) => () => void;

  constructor(
    calls: ScriptLinkCalls = scriptLinkCalls(),
    storage: () => Storage = () => localStorage,
    pollEvery: (task: () => Promise<unknown>, period: number) => () => void = (task, period) => pollWhileVisible(task, period),
  ) {
    this.calls = calls;
    this.#storage = storage;
    this.#pollEvery = pollEvery;
  }

  get counts(): { fresh: number; open: number } {
    return commentCounts(this.comments, this.seen);
  }

  /** A script was opened (null: none, or comments aren't available): finds its link. */
  async open(path: string | null): Promise<void> {
    const mine = ++this.#lookup;
    this.#stopPolling();
    this.#path = path;
    this.link = null;
    this.comments = [];
    this.panelOpen = false;
    if (path === null) return;
    const found = await this.calls.find(path).catch(() => null);
    if (mine !== this.#lookup) return;
    this.hold(found);
  }

  /** The open script was renamed or moved: its link follows, once. */
  async moved(path: string): Promise<void> {
    this.#path = path;
    const l = this.link;
    if (!l || l.scriptPath === path) return;
    this.link = { ...l, scriptPath: path };
    await this.calls.update(l.token, { scriptPath: path }).catch(() => {});
  }

  /** The editor now holds this link (or none). */
  hold(link: ScriptLink | null): void {
    this.link = link;
    this.comments = [];
    this.#stopPolling();
    if (!link) {
      this.panelOpen = false;
      return;
    }
    this.seen = readSeen(this.#storage(), link.token);
    void this.load().catch(() => {});
    this.#poll();
  }

  async load(): Promise<void> {
    const l = this.link;
    if (!l) return;
    const list = await this.calls.comments(l.token);
    if (this.link?.token !== l.token) return;
    this.comments = list;
    if (this.panelOpen) this.#markSeen();
  }

  setPanel(open: boolean): void {
    this.panelOpen = open;
    if (open) {
      this.#markSeen();
      void this.load().catch(() => {});
    }
    if (this.link) this.#poll();
  }

  close(): void {
    ++this.#lookup;
    this.#stopPolling();
  }

  get path(): string | null {
    return this.#path;
  }

  #markSeen(): void {
    const l = this.link;
    if (!l || this.comments.length === 0) return;
    const newest = Math.max(...this.comments.map((c) => c.createdAt));
    markSeen(this.#storage(), l.token, newest);
    this.seen = readSeen(this.#storage(), l.token);
  }

  #poll(): void {
    this.#stopPolling();
    this.#stop = this.#pollEvery(() => this.load(), this.panelOpen ? 15_000 : 60_000);
  }

  #stopPolling(): void {
    this.#stop?.();
    this.#stop = null;
  }
}

export const scriptComments = new ScriptComments();
