// Finding the application's download for the visitor's platform.
import { siteUrl } from './buildSettings';

export { siteUrl };
export const downloadPageUrl = `${siteUrl}/download`;
export const helpPageUrl = `${siteUrl}/help`;
export const downloadListUrl = `${siteUrl}/downloads.json`;

export type DownloadPlatform = 'ios' | 'android' | 'macos' | 'windows' | 'linux' | null;

export function downloadPlatform(
  userAgent: string = typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? ''),
  touchPoints: number = typeof navigator === 'undefined' ? 0 : (navigator.maxTouchPoints ?? 0),
): DownloadPlatform {
  if (/iPhone|iPad|iPod/.test(userAgent)) return 'ios';
  if (userAgent.includes('Android')) return 'android';
  if (userAgent.includes('CrOS')) return null;
  if (userAgent.includes('Mac')) return touchPoints > 1 ? 'ios' : 'macos';
  if (userAgent.includes('Win')) return 'windows';
  if (userAgent.includes('Linux') || userAgent.includes('X11')) return 'linux';
  return null;
}

export interface DownloadUrlOptions {
  platform?: DownloadPlatform;
  fetcher?: typeof fetch;
  timeoutMs?: number;
}

/** The download address for a platform from the site's list; the download page otherwise. Never fails. */
export async function downloadUrl(options: DownloadUrlOptions = {}): Promise<string> {
  const platform = 'platform' in options ? options.platform : downloadPlatform();
  if (!platform) return downloadPageUrl;
  const fetcher = options.fetcher ?? (typeof fetch === 'undefined' ? undefined : fetch.bind(globalThis));
  if (!fetcher) return downloadPageUrl;
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      abort.abort();
      reject(new Error('timed out'));
    }, options.timeoutMs ?? 3000);
  });
  const lookUp = async (): Promise<string> => {
    const answer = await fetcher(downloadListUrl, { signal: abort.signal });
    if (!answer.ok) return downloadPageUrl;
    const list: unknown = await answer.json();
    if (typeof list !== 'object' || list === null || Array.isArray(list)) return downloadPageUrl;
    const entry = Object.prototype.hasOwnProperty.call(list, platform)
      ? (list as Record<string, unknown>)[platform]
      : undefined;
    if (typeof entry !== 'string' || entry === '') return downloadPageUrl;
    const url = new URL(entry, `${siteUrl}/`);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : downloadPageUrl;
  };
  try {
    return await Promise.race([lookUp(), late]);
  } catch {
    return downloadPageUrl;
  } finally {
    clearTimeout(timer);
  }
}
