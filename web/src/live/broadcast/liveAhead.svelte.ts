// A broadcast made ahead of going live, so its watch link can be shared before the stream starts.
// A change of destinations or options makes a new one and deletes the old.
import { cloudRequest, CloudError, errorText, type CloudRequest } from '../../online/client';
import { broadcastPath, makeBroadcast, type BroadcastOptions, type BroadcastRecord, type Destination } from './cloudBroadcasts';

const STORED = 'quorvel.liveAhead';

const storage = {
  get: (): string | null => {
    try {
      return localStorage.getItem(STORED);
    } catch {
      return null;
    }
  },
  set: (id: string | null): void => {
    try {
      if (id === null) localStorage.removeItem(STORED);
      else localStorage.setItem(STORED, id);
    } catch {
      // Without storage a leftover is only cleaned by the service.
    }
  },
};

/** What decides whether a prepared broadcast fits. */
export function aheadKey(destinations: readonly Destination[], o: BroadcastOptions): string {
  return JSON.stringify({
    d: destinations.map((d) => [d.name, d.server.trim(), d.key.trim()]),
    delay: o.delayMinutes,
    input: o.input ?? 'ts',
    watch: o.watch ?? null,
  });
}

export class LiveAhead {
  cloud = $state<BroadcastRecord | null>(null);
  making = $state(false);
  error = $state<string | null>(null);
  used = $state(false);
  #key: string | null = null;
  #generation = 0;

  constructor(private readonly request: CloudRequest = cloudRequest) {}

  #delete(id: string): void {
    void this.request('DELETE', broadcastPath(id)).catch(() => {});
  }

  async prepare(destinations: readonly Destination[], o: BroadcastOptions): Promise<void> {
    const key = aheadKey(destinations, o);
    if (this.used || (key === this.#key && (this.cloud || this.making))) return;
    this.drop();
    const generation = ++this.#generation;
    this.#key = key;
    this.making = true;
    this.error = null;
    try {
      const record = await makeBroadcast(destinations, o, this.request);
      if (generation !== this.#generation) {
        this.#delete(record.id);
        return;
      }
      this.cloud = record;
      storage.set(record.id);
    } catch (e) {
      if (generation !== this.#generation) return;
      this.#key = null;
      this.error = errorText(e);
    } finally {
      if (generation === this.#generation) this.making = false;
    }
  }

  take(destinations: readonly Destination[], o: BroadcastOptions): BroadcastRecord | null {
    const fits = this.cloud !== null && this.#key === aheadKey(destinations, o);
    const record = this.cloud;
    if (record && !fits) this.#delete(record.id);
    this.used = true;
    this.#empty();
    return fits ? record : null;
  }

  reset(): void {
    this.used = false;
    this.drop();
  }

  drop(): void {
    if (this.cloud) this.#delete(this.cloud.id);
    this.#empty();
    this.error = null;
  }

  #empty(): void {
    this.cloud = null;
    this.#key = null;
    this.#generation += 1;
    this.making = false;
    storage.set(null);
  }

  /** Deletes a broadcast prepared by an earlier run that never went out. */
  async clearLeftOver(): Promise<void> {
    const id = storage.get();
    if (!id || id === this.cloud?.id) return;
    try {
      const a = await this.request<{ broadcast: BroadcastRecord }>('GET', broadcastPath(id));
      const r = a?.broadcast;
      if (r && r.state === 'waiting' && r.askedSeq === null) await this.request('DELETE', broadcastPath(id));
      storage.set(null);
    } catch (e) {
      if (e instanceof CloudError && e.status === 404) storage.set(null);
    }
  }
}

export const liveAhead = new LiveAhead();
