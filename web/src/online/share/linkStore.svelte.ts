// The owner's share links: one store for the card, the Account screen and "Find links", the
// turning off of links (four at a time), the filters and the clean-up rules.
import { translate } from '../../core/i18n';
import { createSearch } from '../../library/ui/pickerSearch';
import { cloudRequest, errorText, type CloudRequest } from '../client';
import { checkShareLink, type ShareLink } from './links';

export const DAY = 86_400_000;

export class LinkStore {
  all = $state<ShareLink[]>([]);
  loaded = $state(false);
  error = $state<string | null>(null);
  #request: CloudRequest;

  constructor(request: CloudRequest = cloudRequest) {
    this.#request = request;
  }

  /** Links not turned off, newest first. */
  get current(): ShareLink[] {
    return currentLinks(this.all);
  }

  async load(): Promise<void> {
    try {
      const answer = await this.#request<{ links?: unknown }>('GET', '/v1/links');
      this.all = (Array.isArray(answer?.links) ? answer.links : []).map(checkShareLink).filter((l): l is ShareLink => l !== null);
      this.error = null;
    } catch (e) {
      this.error = errorText(e);
    }
    this.loaded = true;
  }

  /** A settings dialog's change, merged into the stored link. */
  merge(token: string, change: Partial<ShareLink>): void {
    this.all = this.all.map((l) => (l.token === token ? { ...l, ...change } : l));
  }

  /** Turns links off, four requests at a time; the first failure is raised once all have ended. */
  async turnOff(tokens: readonly string[], progress?: (done: number) => void): Promise<void> {
    let next = 0;
    let done = 0;
    let failure: unknown = null;
    const worker = async () => {
      while (next < tokens.length) {
        const token = tokens[next++];
        try {
          await this.#request('DELETE', `/v1/links/${encodeURIComponent(token)}`);
          this.merge(token, { revokedAt: Date.now() });
          progress?.(++done);
        } catch (e) {
          failure ??= e;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(4, tokens.length) }, worker));
    if (failure) throw failure;
  }
}

export const linkStore = new LinkStore();

export function currentLinks(all: readonly ShareLink[]): ShareLink[] {
  return all.filter((l) => !l.revokedAt).sort((a, b) => b.createdAt - a.createdAt);
}

export interface LinkFilter {
  type: 'all' | 'videos' | 'projects';
  made: 'any' | '30' | '90' | '365' | 'older';
  watched: 'any' | 'watched' | 'not90';
  access: 'any' | 'anyone' | 'invited';
  order: 'newest' | 'oldest' | 'views' | 'name';
}

export const anyLink: LinkFilter = { type: 'all', made: 'any', watched: 'any', access: 'any', order: 'newest' };

const title = (l: ShareLink) => l.title || translate('Untitled');

function passes(l: ShareLink, f: LinkFilter, now: number): boolean {
  if (f.type === 'videos' && l.projectId) return false;
  if (f.type === 'projects' && !l.projectId) return false;
  const age = now - l.createdAt;
  if (f.made === 'older' ? age <= 365 * DAY : f.made !== 'any' && age > Number(f.made) * DAY) return false;
  if (f.watched === 'watched' && !((l.views ?? 0) > 0)) return false;
  if (f.watched === 'not90' && l.lastViewedAt && now - l.lastViewedAt <= 90 * DAY) return false;
  if (f.access !== 'any' && (l.access ?? 'anyone') !== f.access) return false;
  return true;
}

/** The current links that pass the filter: ranked by the search when there is one, else in the chosen order. */
export function findLinks(all: readonly ShareLink[], f: LinkFilter, query: string, now = Date.now()): ShareLink[] {
  const list = currentLinks(all).filter((l) => passes(l, f, now));
  if (query.trim() !== '') {
    const entries = list.map((link) => ({ link, name: title(link), folder: '', keywords: `${link.url} ${link.projectId ? 'project' : 'video'}` }));
    return createSearch(entries, 1000)(query).map((e) => e.link);
  }
  const by: Record<LinkFilter['order'], (a: ShareLink, b: ShareLink) => number> = {
    newest: (a, b) => b.createdAt - a.createdAt,
    oldest: (a, b) => a.createdAt - b.createdAt,
    views: (a, b) => (b.views ?? 0) - (a.views ?? 0),
    name: (a, b) => title(a).localeCompare(title(b)),
  };
  return list.sort(by[f.order]);
}

export interface CleanUpRow {
  id: string;
  name: string;
  meta: string;
}

export interface CleanUpRule {
  value: string;
  label: string;
  items: () => CleanUpRow[];
}

/** Which links each clean-up rule offers. */
export function cleanUpLinks(all: readonly ShareLink[], rule: 'unwatched' | 'old' | 'removed', now = Date.now()): ShareLink[] {
  return currentLinks(all).filter((l) => {
    if (rule === 'removed') return !!l.removedAt;
    if (rule === 'old') return now - l.createdAt > 365 * DAY;
    return now - l.createdAt > 90 * DAY && !(l.lastViewedAt && now - l.lastViewedAt <= 90 * DAY);
  });
}

/** Counts of the current month and the 11 before it. */
export function monthlyCounts(times: readonly number[], now = new Date()): { month: Date; count: number }[] {
  const buckets = Array.from({ length: 12 }, (_, i) => ({ month: new Date(now.getFullYear(), now.getMonth() - 11 + i, 1), count: 0 }));
  const first = buckets[0].month.getTime();
  for (const t of times) {
    if (t < first) continue;
    const d = new Date(t);
    const i = (d.getFullYear() - buckets[0].month.getFullYear()) * 12 + d.getMonth() - buckets[0].month.getMonth();
    if (i >= 0 && i < 12) buckets[i].count += 1;
  }
  return buckets;
}
