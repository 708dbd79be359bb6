// Share links: the service's link record, the manifest a link points to, and the pure texts
// built from them (names of uploaded objects, the sizes of the smaller copies, embed codes).
import { translatable, translate } from '../../core/i18n';
import { contentTypeOf } from '../syncRules';

export type Access = 'anyone' | 'invited';

export interface ShareLink {
  token: string;
  url: string;
  title: string | null;
  access?: Access;
  commentsOn?: boolean;
  emailComments?: boolean;
  embedSites?: string[];
  revision?: number;
  projectId?: string;
  createdAt: number;
  lastViewedAt?: number | null;
  views?: number;
  revokedAt?: number | null;
  removedAt?: number | null;
}

export interface MediaEntry {
  key: string;
  contentType: string;
  size: number;
  width?: number;
  height?: number;
}

export interface Rendition extends MediaEntry {
  contentType: 'video/mp4';
  width: number;
  height: number;
}

export interface VideoManifest {
  version: 1;
  kind: 'video';
  title: string;
  media: string[];
  video: MediaEntry;
  renditions?: Rendition[];
  captions?: { key: string; language?: string; startOff?: boolean };
  chapters?: { at: number; title: string }[];
}

export const ONLY_MEDIA = translatable('Only videos and audio can be shared.');

// The sharable types: a subset of the library's, so they are named alike everywhere.
const SHARED_EXTENSIONS = new Set(['mp4', 'm4v', 'mov', 'webm', 'mkv', 'm4a', 'mp3', 'wav']);

/** The content type a file is shared with, by its extension; null for anything else. */
export function shareContentType(path: string): string | null {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0 || !SHARED_EXTENSIONS.has(name.slice(dot + 1).toLowerCase())) return null;
  return contentTypeOf(name);
}

/** The file name as uploaded: only letters, digits, ".", "_" and "-", never leading punctuation. */
export function safeFileName(name: string): string {
  const safe = name.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._-]+/, '');
  return safe === '' ? 'video' : safe;
}

export interface RenditionPlan {
  size: number;
  width: number;
  height: number;
  fps: number;
  videoKbps: number;
  audioKbps: number;
}

const SIZES = [1080, 720, 360] as const;

/** The smaller copies made of a source of this size: only sizes below its short side less one. */
export function renditionPlans(width: number, height: number, fps: number | null): RenditionPlan[] {
  const short = Math.min(width, height);
  if (!(short > 0)) return [];
  const rate = Math.min(30, fps !== null && Number.isFinite(fps) && fps > 0 ? Math.round(fps) : 30);
  return SIZES.filter((s) => s < short - 1).map((size) => {
    const scale = size / short;
    const w = 2 * Math.round((width * scale) / 2);
    const h = 2 * Math.round((height * scale) / 2);
    return { size, width: w, height: h, fps: rate, videoKbps: Math.max(150, Math.round((w * h * rate * 0.07) / 1000)), audioKbps: 128 };
  });
}

const escapes: Readonly<Record<string, string>> = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };
const escapeHtml = (text: string) => text.replace(/[&"<>]/g, (c) => escapes[c]);

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

export const DEFAULT_TITLE = translatable('Shared with Quorvel');

/** The iframe that embeds a link; `size` is the picture's (16 x 9 when not given). */
export function embedCode(url: string, title: string, size?: { width: number; height: number }): string {
  const u = new URL(url);
  u.searchParams.set('embed', '1');
  const name = title.trim() || translate(DEFAULT_TITLE);
  let o = Math.round(size?.width ?? 16);
  let s = Math.round(size?.height ?? 9);
  if (!(o > 0 && s > 0)) [o, s] = [16, 9];
  const d = gcd(o, s);
  o /= d;
  s /= d;
  const width = Math.round((640 * o) / Math.max(o, s));
  const height = Math.round((640 * s) / Math.max(o, s));
  const maxWidth = o > s ? '100%' : `${width}px`;
  return (
    `<iframe src="${escapeHtml(u.href)}" title="${escapeHtml(name)}" width="${width}" height="${height}" ` +
    `style="width: 100%; max-width: ${maxWidth}; height: auto; aspect-ratio: ${o} / ${s}; border: 0;" allow="fullscreen" allowfullscreen></iframe>`
  );
}

/** Where a link plays, as one sentence. */
export function wherePlaysText(link: Pick<ShareLink, 'embedSites'>): string {
  const sites = (link.embedSites ?? []).map((s) => s.replace(/^https:\/\//, ''));
  if (sites.length === 0) return translate("Plays anywhere, from the link or wherever it's embedded.");
  if (sites.length <= 3) return translate('Plays only when embedded on {sites}.', [sites.join(', ')]);
  return translate('Plays only when embedded on {sites} and {n} more.', [sites.slice(0, 3).join(', '), sites.length - 3]);
}

export const LINK_SUFFIX = '.link.json';

/** A link sidecar's content, or null unless it is JSON with a text url. */
export function parseLinkSidecar(text: string): { url: string; token: string } | null {
  try {
    const v = JSON.parse(text) as unknown;
    if (typeof v !== 'object' || v === null || typeof (v as { url?: unknown }).url !== 'string') return null;
    const { url, token } = v as { url: string; token?: unknown };
    return { url, token: typeof token === 'string' ? token : '' };
  } catch {
    return null;
  }
}

/** A service answer read as a link; null when it lacks a token or address. */
export function checkShareLink(v: unknown): ShareLink | null {
  if (typeof v !== 'object' || v === null) return null;
  const l = v as Record<string, unknown>;
  if (typeof l.token !== 'string' || typeof l.url !== 'string') return null;
  return { ...(l as object), title: typeof l.title === 'string' ? l.title : null, createdAt: Number(l.createdAt) || 0 } as ShareLink;
}
