// The service's broadcast records and the calls that make, read and end them.
import { cloudRequest, type CloudRequest } from '../../online/client';
import type { StreamDestination } from '../destinations';

export type BroadcastInput = 'ts' | 'web-h264' | 'web';

export interface BroadcastRecord {
  id: string;
  kind: 'live' | 'video';
  state: string;
  title: string | null;
  input: BroadcastInput;
  startAt: number | null;
  startedAt: number | null;
  endedAt: number | null;
  createdAt: number | null;
  lastSeq: number | null;
  askedSeq: number | null;
  watchUrl: string | null;
  hostUrl: string | null;
  destinations: { name: string; state: string; error: string | null }[];
  failure: string | null;
  durationSeconds: number | null;
  delayMinutes: number | null;
  chatMode: string | null;
  chatSlow: number | null;
  watchRewind: boolean | null;
  watchAccess: string | null;
  watchOrgId: string | null;
  watchCode: string | null;
  replayBytes: number | null;
  chargedSeconds: number | null;
}

export interface WatchOptions {
  chatMode?: string;
  rewind?: boolean;
  access?: string;
  orgId?: string;
  invites?: string[];
  code?: string | null;
}

export interface BroadcastOptions {
  startAt?: number | null;
  title?: string | null;
  durationSeconds?: number | null;
  delayMinutes?: number;
  input?: BroadcastInput;
  watch?: WatchOptions | null;
}

export type Destination = Pick<StreamDestination, 'name' | 'server' | 'key'>;

export function isActive(r: Pick<BroadcastRecord, 'state'>): boolean {
  return r.state === 'waiting' || r.state === 'live';
}

const timeZone = (): string | undefined => {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return undefined;
  }
};

/** Makes a broadcast at the service, with its watch page when one is asked for. */
export async function makeBroadcast(destinations: readonly Destination[], o: BroadcastOptions, request: CloudRequest = cloudRequest): Promise<BroadcastRecord> {
  const body: Record<string, unknown> =
    o.startAt != null
      ? {
          kind: 'video',
          startAt: o.startAt,
          ...(o.title ? { title: o.title } : {}),
          ...(o.durationSeconds != null ? { durationSeconds: Math.ceil(o.durationSeconds) } : {}),
          timeZone: timeZone(),
        }
      : { kind: 'live', delayMinutes: o.delayMinutes ?? 0 };
  if (o.input && o.input !== 'ts') body.input = o.input;
  if (o.watch) body.watch = { ...o.watch, rewind: o.watch.rewind ?? false };
  body.destinations = destinations.map((d) => ({ name: d.name, url: d.server.trim(), key: d.key.trim() }));
  const answer = await request<{ broadcast: BroadcastRecord }>('POST', '/v1/broadcasts', body);
  let record = answer!.broadcast;
  if (o.watch && !record.watchUrl) {
    try {
      const w = await request<{ broadcast: BroadcastRecord }>('PUT', `/v1/broadcasts/${encodeURIComponent(record.id)}/watch`, {
        watchOn: true,
        ...o.watch,
        rewind: o.watch.rewind ?? false,
      });
      record = { ...record, watchUrl: w?.broadcast.watchUrl ?? null, hostUrl: w?.broadcast.hostUrl ?? null };
    } catch (e) {
      if (destinations.length > 0) return { ...record, input: record.input ?? 'ts' };
      await request('DELETE', `/v1/broadcasts/${encodeURIComponent(record.id)}`).catch(() => {});
      throw e;
    }
  }
  return { ...record, input: record.input ?? 'ts' };
}

export const broadcastPath = (id: string, rest = ''): string => `/v1/broadcasts/${encodeURIComponent(id)}${rest}`;
