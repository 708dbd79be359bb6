// Uploads to the service's storage: the service opens an upload and hands out part addresses;
// the parts go straight to storage, three at a time, each tried up to three times; then the
// service joins them. Any failure abandons the upload so none is left open.
import { translatable, translate } from '../core/i18n';
import { CloudError, cloudRequest, type CloudRequest } from './client';

export interface UploadSource {
  size: number;
  /** Bytes [start, end). */
  read(start: number, end: number): Promise<Uint8Array>;
}

export interface OpenUpload {
  id: string;
  parts: { partNumber: number; url: string }[];
  partCount: number;
  partSize: number;
}

export interface UploadOptions {
  source: UploadSource;
  onProgress?: (sent: number, total: number) => void;
  signal?: AbortSignal;
  /** The client to call the service with (the page's by default). */
  request?: CloudRequest;
}

export interface UploadFileOptions extends UploadOptions {
  name: string;
  contentType: string;
  orgId?: string;
  copyOf?: string;
  partSize?: number;
}

const BATCH = 100;
const WORKERS = 3;
const TRIES = 3;

const CANCELLED = translatable('The upload was cancelled.');
const UNFINISHED = translatable("The upload didn't finish. Check your connection and try again.");

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** An open upload as the service answered it, checked; anything else is refused. */
export function checkOpenUpload(v: unknown): OpenUpload {
  if (!isObject(v) || typeof v.id !== 'string' || v.id === '') throw new Error('The service answered an upload without an id.');
  const partCount = v.partCount;
  const partSize = v.partSize;
  if (!Number.isSafeInteger(partCount) || (partCount as number) < 0) throw new Error('The service answered a bad part count.');
  if (!Number.isSafeInteger(partSize) || (partSize as number) < 1) throw new Error('The service answered a bad part size.');
  return { id: v.id, parts: checkParts(v.parts ?? [], partCount as number), partCount: partCount as number, partSize: partSize as number };
}

function checkParts(v: unknown, partCount: number): { partNumber: number; url: string }[] {
  if (!Array.isArray(v)) throw new Error('The service answered a bad part list.');
  return v.map((p: unknown) => {
    if (!isObject(p) || !Number.isSafeInteger(p.partNumber) || typeof p.url !== 'string') throw new Error('The service answered a bad part.');
    const n = p.partNumber as number;
    if (n < 1 || n > partCount || !/^https?:\/\//.test(p.url)) throw new Error('The service answered a bad part.');
    return { partNumber: n, url: p.url };
  });
}

/** Opens an upload with the service and sends the bytes. */
export async function uploadFile(o: UploadFileOptions): Promise<unknown> {
  const request = o.request ?? cloudRequest;
  const body: Record<string, unknown> = { name: o.name, size: o.source.size, contentType: o.contentType };
  if (o.orgId !== undefined) body.orgId = o.orgId;
  if (o.copyOf !== undefined) body.copyOf = o.copyOf;
  if (o.partSize !== undefined) body.partSize = o.partSize;
  const open = checkOpenUpload(await request('POST', '/v1/uploads', body));
  return uploadParts(open, o);
}

/** Sends the parts of an upload the service has opened, then asks it to join them. */
export async function uploadParts(open: OpenUpload, o: UploadOptions): Promise<unknown> {
  const request = o.request ?? cloudRequest;
  const { id, partCount, partSize } = open;
  const size = o.source.size;
  const urls = new Map(open.parts.map((p) => [p.partNumber, p.url]));
  const etags = new Map<number, string>();
  let sent = 0;
  const aborted = () => o.signal?.aborted === true;
  o.onProgress?.(0, size);

  // Parts whose addresses are being asked for: workers wait for a batch already on its way.
  const asking = new Map<number, Promise<void>>();
  function ask(numbers: number[]): Promise<void> {
    const job = (async () => {
      const answer = await request<{ parts?: unknown }>('POST', `/v1/uploads/${encodeURIComponent(id)}/parts`, { partNumbers: numbers });
      for (const p of checkParts(isObject(answer) ? answer.parts : null, partCount)) urls.set(p.partNumber, p.url);
    })();
    for (const n of numbers) asking.set(n, job);
    return job.finally(() => {
      for (const n of numbers) if (asking.get(n) === job) asking.delete(n);
    });
  }

  async function urlOf(n: number, fresh: boolean): Promise<string> {
    if (fresh) await ask([n]);
    else if (!urls.has(n)) {
      const pending = asking.get(n);
      if (pending) await pending;
      else {
        const numbers: number[] = [];
        for (let k = n; k <= Math.min(partCount, n + BATCH - 1); k++) if (!urls.has(k) && !asking.has(k)) numbers.push(k);
        await ask(numbers);
      }
    }
    const url = urls.get(n);
    if (!url) throw new Error('The service gave no address for a part.');
    return url;
  }

  async function sendPart(n: number): Promise<void> {
    const start = (n - 1) * partSize;
    const end = Math.min(size, n * partSize);
    const bytes = await o.source.read(start, end);
    let last: unknown = null;
    for (let attempt = 1; attempt <= TRIES; attempt++) {
      if (aborted()) throw new DOMException('Aborted', 'AbortError');
      try {
        const url = await urlOf(n, attempt > 1);
        const res = await fetch(url, { method: 'PUT', body: bytes as BodyInit, signal: o.signal });
        const etag = res.headers.get('etag');
        if (!res.ok || !etag) throw new Error(`Storage answered ${res.status}`);
        etags.set(n, etag);
        sent += end - start;
        o.onProgress?.(sent, size);
        return;
      } catch (e) {
        last = e;
        if (e instanceof CloudError) throw e;
      }
    }
    throw last;
  }

  try {
    let next = 1;
    const worker = async () => {
      while (next <= partCount) {
        const n = next++;
        await sendPart(n);
      }
    };
    await Promise.all(Array.from({ length: Math.min(WORKERS, partCount) }, worker));
    const parts = [...etags.entries()].sort((a, b) => a[0] - b[0]).map(([partNumber, etag]) => ({ partNumber, etag }));
    return await request('POST', `/v1/uploads/${encodeURIComponent(id)}/complete`, { parts });
  } catch (e) {
    try {
      await request('DELETE', `/v1/uploads/${encodeURIComponent(id)}`);
    } catch {
      /* abandoning is best effort */
    }
    if (aborted()) throw new CloudError(0, 'cancelled', translate(CANCELLED));
    if (e instanceof CloudError) throw e;
    throw new CloudError(0, 'upload_failed', translate(UNFINISHED));
  }
}
