// Uploads against the stand-in's storage: part addresses in batches, retries, abandonment.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { createCloudClient, CloudError, type CloudRequest } from '../../../src/online/client';
import { uploadFile } from '../../../src/online/uploads';
import { memoryStorage } from '../../support/memoryStorage';

let service: StandIn;
let request: CloudRequest;

beforeEach(async () => {
  vi.stubGlobal('localStorage', memoryStorage());
  service = await startStandIn();
  const { token } = service.cloud.addAccount({ email: 'ada@example.org' });
  request = createCloudClient({ base: service.url, token: async () => token, sendVersion: false });
});
afterEach(async () => {
  await service.close();
  vi.unstubAllGlobals();
});

const source = (size: number) => {
  const bytes = new Uint8Array(size).map((_, i) => i % 253);
  return { size, read: async (s: number, e: number) => bytes.slice(s, e) };
};
const asked = () =>
  service.requests.filter((r) => r.path.endsWith('/parts')).map((r) => (r.body as { partNumbers: number[] }).partNumbers);

describe('uploadFile', () => {
  it('asks for part addresses in batches from the first unknown part: 101-200, then 201-250', async () => {
    const size = 250 * 1024;
    const done = (await uploadFile({ name: 'shared/x/a.bin', contentType: 'application/octet-stream', source: source(size), partSize: 1024, request })) as {
      size: number;
    };
    expect(done.size).toBe(size);
    const batches = asked();
    expect(batches).toHaveLength(2);
    expect([batches[0][0], batches[0].at(-1), batches[1][0], batches[1].at(-1)]).toEqual([101, 200, 201, 250]);
  });

  it('completes a file of no parts with an empty list', async () => {
    await uploadFile({ name: 'shared/x/empty', contentType: 'text/plain', source: source(0), request });
    const complete = service.requests.find((r) => r.path.endsWith('/complete'));
    expect(complete?.body).toEqual({ parts: [] });
  });

  it('counts an answer without an ETag as a failed try: 3 PUTs, the upload abandoned, the sentence', async () => {
    service.cloud.fault('PUT', '/__storage/:kind/:id/:part', { dropEtag: true });
    const progress: number[] = [];
    const failed = uploadFile({ name: 'shared/x/a.bin', contentType: 'x/y', source: source(100), request, onProgress: (s) => progress.push(s) });
    await expect(failed).rejects.toMatchObject({ code: 'upload_failed', message: "The upload didn't finish. Check your connection and try again." });
    expect(service.requests.filter((r) => r.method === 'PUT')).toHaveLength(3);
    expect(service.requests.filter((r) => r.method === 'DELETE' && r.path.startsWith('/v1/uploads/'))).toHaveLength(1);
    expect(progress).toEqual([0]);
  });

  it('ends with "The upload was cancelled." when aborted during a retry, and abandons the upload', async () => {
    const abort = new AbortController();
    service.cloud.fault('PUT', '/__storage/:kind/:id/:part', { status: 500, times: 1 });
    const failed = uploadFile({
      name: 'shared/x/a.bin',
      contentType: 'x/y',
      source: { size: 10, read: async () => new Uint8Array(10) },
      request: async (method, path, body) => {
        if (path.endsWith('/parts')) abort.abort(); // the retry asks for a fresh address
        return request(method, path, body);
      },
      signal: abort.signal,
    });
    await expect(failed).rejects.toMatchObject({ code: 'cancelled', message: 'The upload was cancelled.' });
    expect(service.requests.some((r) => r.method === 'DELETE')).toBe(true);
  });

  it('passes a service error of the opening through unchanged', async () => {
    service.answer('POST', '/v1/uploads', { status: 409, body: { error: 'exists', message: 'Already there.' } });
    const e = await uploadFile({ name: 'a', contentType: 'x/y', source: source(1), request }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CloudError);
    expect(e).toMatchObject({ status: 409, code: 'exists' });
  });
});
