// A broadcast through the service as this page sees it: its record, refreshed every 4 s, and the
// uploader that sends its pieces. It lives in the page, not in the native session, so an upload
// goes on after the stream has ended and a restart resumes it from the pieces left on disk.
import { invoke, listen } from '../../host';
import { cloudRequest, type CloudRequest } from '../../online/client';
import type { StreamDestination } from '../destinations';
import { broadcastPath, isActive, makeBroadcast, type BroadcastOptions, type BroadcastRecord, type Destination } from './cloudBroadcasts';
import { PieceUploader, type UploadStatus } from './pieceUploader';
import { desktopPieceStore, type PieceStore } from './pieceStores';

const REFRESH_MS = 4000;
const FORGET_AFTER_MS = 8000;
const HOUR_MS = 3_600_000;

export const liveBroadcasts = $state<LiveBroadcast[]>([]);

/** The piece's upload: the service's address, used unchanged, without the service client. */
export async function putPiece(url: string, bytes: Uint8Array, input: string): Promise<void> {
  const res = await fetch(url, {
    method: 'PUT',
    headers: { 'Content-Type': input === 'ts' ? 'video/mp2t' : 'application/octet-stream' },
    body: bytes as BodyInit,
  });
  if (!res.ok) throw new Error(`Storage answered ${res.status}`);
}

export interface BroadcastDeps {
  request?: CloudRequest;
  put?: (url: string, bytes: Uint8Array, input: string) => Promise<void>;
}

export class LiveBroadcast {
  cloud = $state<BroadcastRecord>() as BroadcastRecord;
  upload = $state<UploadStatus>({ state: 'sending', waiting: 0, behindSeconds: 0, error: null });
  inputEnded = $state(false);
  destinations: StreamDestination[];
  readonly uploader: PieceUploader;
  readonly #request: CloudRequest;
  #timer: ReturnType<typeof setInterval> | null;
  #forgotten = false;

  private constructor(record: BroadcastRecord, destinations: StreamDestination[], store: PieceStore, deps: BroadcastDeps) {
    this.cloud = { ...record, input: record.input ?? 'ts' };
    this.destinations = destinations;
    this.#request = deps.request ?? cloudRequest;
    const put = deps.put ?? putPiece;
    const id = record.id;
    this.uploader = new PieceUploader({
      store,
      pieceUrl: async (seq, bytes) => (await this.#request<{ url: string }>('POST', broadcastPath(id, '/pieces'), { seq, bytes }))!.url,
      put: (url, bytes) => put(url, bytes, this.cloud.input),
      end: async (lastSeq) => {
        const a = await this.#request<{ broadcast?: BroadcastRecord }>('POST', broadcastPath(id, '/end'), { lastSeq });
        if (a?.broadcast) this.take(a.broadcast);
      },
      onChange: (s) => (this.upload = s),
    });
    liveBroadcasts.push(this);
    this.#timer = setInterval(() => void this.refresh(), REFRESH_MS);
  }

  static async make(destinations: readonly Destination[], options: BroadcastOptions, deps: BroadcastDeps = {}): Promise<BroadcastRecord> {
    return makeBroadcast(destinations, options, deps.request);
  }

  static async create(destinations: StreamDestination[], options: BroadcastOptions, store?: PieceStore, deps: BroadcastDeps = {}): Promise<LiveBroadcast> {
    return LiveBroadcast.from(await LiveBroadcast.make(destinations, options, deps), destinations, store, deps);
  }

  static from(record: BroadcastRecord, destinations: StreamDestination[], store?: PieceStore, deps: BroadcastDeps = {}): LiveBroadcast {
    return new LiveBroadcast(record, destinations, store ?? desktopPieceStore(record.id), deps);
  }

  get id(): string {
    return this.cloud.id;
  }

  /** Not active at the service and the upload has finished. */
  get over(): boolean {
    return !isActive(this.cloud) && (this.upload.state === 'done' || this.upload.state === 'ended');
  }

  /** A newer record; the watch addresses stay when it lacks them. */
  take(record: BroadcastRecord): void {
    this.cloud = { ...record, input: record.input ?? this.cloud.input, watchUrl: record.watchUrl ?? this.cloud.watchUrl, hostUrl: record.hostUrl ?? this.cloud.hostUrl };
  }

  piece(seq: number, bytes: number): void {
    this.uploader.add(seq, bytes);
  }

  finish(lastSeq: number): void {
    this.inputEnded = true;
    this.uploader.finish(lastSeq);
  }

  async sendCaptions(cues: { start: number; end: number; text: string }[]): Promise<void> {
    if (cues.length === 0) return;
    try {
      await this.#request('PUT', broadcastPath(this.id, '/captions'), { cues });
    } catch {
      console.warn("The watch page's captions didn't go up.");
    }
  }

  async refresh(): Promise<void> {
    try {
      const a = await this.#request<{ broadcast: BroadcastRecord }>('GET', broadcastPath(this.id));
      if (a?.broadcast) this.take(a.broadcast);
    } catch {
      // The next refresh tries again.
    }
    if (this.over) this.forget();
  }

  async stop(): Promise<void> {
    await this.uploader.cancel();
    try {
      const a = await this.#request<{ broadcast: BroadcastRecord }>('DELETE', broadcastPath(this.id));
      if (a?.broadcast) this.take(a.broadcast);
    } catch {
      // Ended here either way.
    }
    this.forget();
  }

  /** Stops refreshing; leaves the list a moment later, so its last state stays visible. */
  forget(): void {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    if (this.#forgotten) return;
    this.#forgotten = true;
    setTimeout(() => {
      const i = liveBroadcasts.indexOf(this);
      if (i >= 0) liveBroadcasts.splice(i, 1);
    }, FORGET_AFTER_MS);
  }
}

/** Stand-in destinations for a record's, for the status lines of a resumed broadcast. */
export function named(record: BroadcastRecord): StreamDestination[] {
  return record.destinations.map((d, i) => ({ id: `${record.id}-${i}`, preset: 'custom', name: d.name, server: '', key: '', checked: [] }));
}

const known = (id: string) => liveBroadcasts.some((b) => b.id === id);

/** Uploads the pieces an earlier run left on disk, or deletes them when their broadcast is over. */
export async function resumeLeftovers(deps: BroadcastDeps = {}): Promise<void> {
  const request = deps.request ?? cloudRequest;
  const left = await invoke<[string, number[]][]>('live_pieces_left');
  for (const [name, seqs] of left) {
    if (seqs.length === 0 || known(name)) continue;
    const record = await request<{ broadcast: BroadcastRecord }>('GET', broadcastPath(name)).then(
      (a) => a?.broadcast ?? null,
      () => null,
    );
    if (known(name)) continue;
    if (!record || !isActive(record)) {
      await invoke('live_pieces_clear', { name }).catch(() => {});
      continue;
    }
    const b = LiveBroadcast.from(record, named(record), desktopPieceStore(name), deps);
    for (const seq of seqs) b.piece(seq, 0);
    b.finish(seqs.length ? Math.max(...seqs) : -1);
  }
}

/** Picks up broadcasts left by an earlier run: leftover pieces, then ends that may not have gone. */
export async function restore(deps: BroadcastDeps = {}): Promise<void> {
  const request = deps.request ?? cloudRequest;
  await resumeLeftovers(deps).catch(() => {});
  const list = await request<{ broadcasts: BroadcastRecord[] }>('GET', '/v1/broadcasts').catch(() => null);
  const now = Date.now();
  for (const r of list?.broadcasts ?? []) {
    if (known(r.id) || r.lastSeq === null) continue;
    const soon = r.startAt !== null && r.startAt - now < HOUR_MS;
    if (r.state !== 'live' && !soon) continue;
    LiveBroadcast.from(r, named(r), undefined, deps).finish(r.lastSeq ?? -1);
  }
}

/** Feeds a broadcast from the native engine's pieces of one session's destination. */
export function followPieces(broadcast: LiveBroadcast, session: number, destinationId: string): () => void {
  const unlisten = listen<{ session: number; id: string; seq: number; bytes: number; last: boolean }>('live-piece', (e) => {
    const p = e.payload;
    if (p.session !== session || p.id !== destinationId) return;
    if (p.last) {
      broadcast.finish(p.seq);
      unlisten();
    } else broadcast.piece(p.seq, p.bytes);
  });
  return unlisten;
}
