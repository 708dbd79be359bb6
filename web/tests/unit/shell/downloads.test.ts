import { describe, expect, it, vi } from 'vitest';
import { downloadPageUrl, downloadPlatform, downloadUrl, siteUrl } from '../../../src/shell/downloads';

describe('downloadPlatform', () => {
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)', 0, 'ios'],
    ['Mozilla/5.0 (iPod touch)', 0, 'ios'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 5, 'android'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', 0, null],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)', 1, 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 0, 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 0, 'linux'],
    ['curl/8.0', 0, null],
    ['', 0, null],
  ])('%s with %i touch points', (agent, touch, platform) => {
    expect(downloadPlatform(agent, touch)).toBe(platform);
  });
});

function answering(status: number, body: string): typeof fetch {
  return vi.fn(async () => new Response(body, { status })) as unknown as typeof fetch;
}

describe('downloadUrl', () => {
  it('answers the listed address, resolved against the site', async () => {
    const list = JSON.stringify({ windows: '/files/Quorvel.msi', linux: 'https://cdn.example/q.deb' });
    expect(await downloadUrl({ platform: 'windows', fetcher: answering(200, list) })).toBe(`${siteUrl}/files/Quorvel.msi`);
    expect(await downloadUrl({ platform: 'linux', fetcher: answering(200, list) })).toBe('https://cdn.example/q.deb');
  });

  it.each([
    ['an error status', answering(500, '{"windows":"/w.msi"}')],
    ['bad JSON', answering(200, '{windows')],
    ['a JSON list', answering(200, '["/w.msi"]')],
    ['a missing entry', answering(200, '{"linux":"/l.deb"}')],
    ['an empty entry', answering(200, '{"windows":""}')],
    ['another scheme', answering(200, '{"windows":"javascript:alert(1)"}')],
    ['a network failure', vi.fn(async () => Promise.reject(new TypeError('offline'))) as unknown as typeof fetch],
  ])('falls back to the download page on %s', async (_name, fetcher) => {
    expect(await downloadUrl({ platform: 'windows', fetcher })).toBe(downloadPageUrl);
  });

  it('falls back on a list that does not answer in time, and without a platform asks nothing', async () => {
    vi.useFakeTimers();
    try {
      const never = vi.fn(() => new Promise<Response>(() => {})) as unknown as typeof fetch;
      const answer = downloadUrl({ platform: 'macos', fetcher: never });
      await vi.advanceTimersByTimeAsync(3000);
      expect(await answer).toBe(downloadPageUrl);
    } finally {
      vi.useRealTimers();
    }
    const fetcher = answering(200, '{}');
    expect(await downloadUrl({ platform: null, fetcher })).toBe(downloadPageUrl);
    expect(fetcher).not.toHaveBeenCalled();
    expect(downloadPageUrl).toBe(`${siteUrl}/download`);
  });
});
