// The service's scheduled streams and past watch pages as the Overview's blocks hold them. Every
// change goes to the service first; the lists then reload, and a failed load keeps the last answer.
import { cloudRequest, errorText, type CloudRequest } from '../online/client';
import { deleteStreamPages } from './streamPages';
import { pastStreams, type BroadcastRecord, type StreamChanges } from './streamLists';

const path = (id: string, rest = '') => `/v1/broadcasts/${encodeURIComponent(id)}${rest}`;

export class ScheduledStore {
  all = $state<BroadcastRecord[]>([]);
  emails = $state(false);
  loaded = $state(false);
  error = $state('');
  constructor(private readonly request: CloudRequest = cloudRequest) {}

  async load(): Promise<void> {
    try {
      const answer = await this.request<{ broadcasts: BroadcastRecord[]; emails: boolean }>('GET', '/v1/broadcasts/scheduled');
      this.all = answer?.broadcasts ?? [];
      this.emails = !!answer?.emails;
      this.loaded = true;
      this.error = '';
    } catch (e) {
      this.error = errorText(e);
    }
  }

  /** Turns the e-mails on or off; the switch shows what the service answered. */
  async setEmails(on: boolean): Promise<void> {
    const before = this.emails;
    this.emails = on;
    try {
      const answer = await this.request<{ emails: boolean }>('PUT', '/v1/broadcasts/emails', { on });
      this.emails = !!answer?.emails;
      this.error = '';
    } catch (e) {
      this.emails = before;
      this.error = errorText(e);
    }
  }

  /** Watch changes first, then the name and time; errors go to the caller (the dialog shows them). */
  async save(id: string, changes: StreamChanges): Promise<void> {
    if (changes.watch) await this.request('PUT', path(id, '/watch'), changes.watch);
    if (changes.broadcast) await this.request('PUT', path(id), changes.broadcast);
    await this.load();
  }

  async invites(id: string): Promise<string[]> {
    return (await this.request<{ invites: string[] }>('GET', path(id, '/watch')))?.invites ?? [];
  }

  /** Cancels a waiting stream or ends a live one; `after` stops this page's upload of it. */
  async end(id: string, after?: () => Promise<void>): Promise<void> {
    try {
      await this.request('DELETE', path(id));
      await after?.().catch(() => undefined);
      this.error = '';
    } catch (e) {
      this.error = errorText(e);
    }
    await this.load();
  }

  /** Sends a stream that never went out again, at a new time, to destinations with their keys. */
  async retry(id: string, startAt: number, destinations: readonly { name: string; server: string; key: string }[]): Promise<void> {
    const targets = destinations.map((d) => ({ name: d.name, url: d.server.trim(), key: d.key.trim() }));
    await this.request('POST', path(id, '/retry'), { startAt, destinations: targets });
    await this.load();
  }
}

export class PastStore {
  all = $state<BroadcastRecord[]>([]);
  loaded = $state(false);
  error = $state('');
  readonly past = $derived(pastStreams(this.all));
  constructor(private readonly request: CloudRequest = cloudRequest) {}

  async load(): Promise<void> {
    try {
      this.all = (await this.request<{ broadcasts: BroadcastRecord[] }>('GET', '/v1/broadcasts/pages'))?.broadcasts ?? [];
      this.loaded = true;
      this.error = '';
    } catch (e) {
      this.error = errorText(e);
    }
  }

  remove(id: string): void {
    this.all = this.all.filter((r) => r.id !== id);
  }

  /** Deletes pages a few at a time, dropping each from the list as it goes. */
  delete(ids: readonly string[], progress: (done: number) => void = () => {}): Promise<void> {
    return deleteStreamPages(ids, progress, { request: this.request, store: this });
  }
}
