// What the viewer pages compute: passes, media addresses, the manifest as read from outside,
// the rendition choice with its stall step-down, and the view reports.
import type { MediaEntry, VideoManifest } from './links';

export interface LinkInfo {
  title: string | null;
  access: 'anyone' | 'invited';
  embedOnly: boolean;
  manifestUrl: string;
  mediaBaseUrl: string;
  revision: number;
  commentsOn: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Link information as the service answered it, or null. */
export function checkLinkInfo(v: unknown): LinkInfo | null {
  if (!isObject(v) || typeof v.manifestUrl !== 'string' || typeof v.mediaBaseUrl !== 'string') return null;
  return {
    title: typeof v.title === 'string' ? v.title : null,
    access: v.access === 'invited' ? 'invited' : 'anyone',
    embedOnly: v.embedOnly === true,
    manifestUrl: v.manifestUrl,
    mediaBaseUrl: v.mediaBaseUrl,
    revision: Number.isSafeInteger(v.revision) ? (v.revision as number) : 0,
    commentsOn: v.commentsOn === true,
  };
}

export const passKey = (token: string) => `viewer.pass.${token}`;

/** Whether a pass is still good: it starts with its expiry time in milliseconds. */
export function passValid(pass: string | null | undefined, now = Date.now()): pass is string {
  if (typeof pass !== 'string') return false;
  const dot = pass.indexOf('.');
  const expiry = Number(dot < 0 ? NaN : pass.slice(0, dot));
  return dot > 0 && Number.isFinite(expiry) && expiry > now;
}

/** An address with the pass added to its query. */
export function withPass(url: string, pass: string | null): string {
  if (!pass) return url;
  return `${url}${url.includes('?') ? '&' : '?'}p=${encodeURIComponent(pass)}`;
}

/** A manifest key's component is usable only when it names something inside the link's folder. */
export function safeKey(key: unknown): key is string {
  if (typeof key !== 'string' || key === '' || key.length > 1024) return false;
  return key.split('/').every((c) => c !== '' && c !== '.' && c !== '..' && !/[\\\0]/.test(c));
}

/** The address of a media key under the link's media base. */
export function mediaAddress(base: string, key: string, pass: string | null, token: string): string {
  const url = base + key.split('/').map(encodeURIComponent).join('/');
  return pass ? `${url}?p=${encodeURIComponent(pass)}&l=${encodeURIComponent(token)}` : url;
}

export type Manifest = VideoManifest | { version: number; kind: 'project'; title?: string; [k: string]: unknown };

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);

function entry(v: unknown): MediaEntry | null {
  if (!isObject(v) || !safeKey(v.key)) return null;
  const width = num(v.width);
  const height = num(v.height);
  return {
    key: v.key,
    contentType: typeof v.contentType === 'string' ? v.contentType : 'video/mp4',
    size: num(v.size) ?? 0,
    ...(width && height ? { width, height } : {}),
  };
}

/**
 * A manifest fetched from outside, checked: every media key must stay inside the link's own
 * folder, so a manifest can never aim viewers' requests at another path of the service.
 */
export function readManifest(v: unknown): Manifest | null {
  if (!isObject(v)) return null;
  if (v.kind === 'project') {
    const media = v.media;
    if (media !== undefined && (!Array.isArray(media) || !media.every(safeKey))) return null;
    return { ...v, version: Number(v.version), kind: 'project', title: typeof v.title === 'string' ? v.title : undefined };
  }
  if (v.kind !== 'video' || v.version !== 1) return null;
  const video = entry(v.video);
  if (!video) return null;
  const renditions: MediaEntry[] = [];
  if (v.renditions !== undefined) {
    if (!Array.isArray(v.renditions)) return null;
    for (const r of v.renditions) {
      const e = entry(r);
      if (!e) return null;
      if (e.width && e.height) renditions.push(e);
    }
  }
  let captions: VideoManifest['captions'];
  if (v.captions !== undefined) {
    if (!isObject(v.captions) || !safeKey(v.captions.key)) return null;
    captions = {
      key: v.captions.key,
      ...(typeof v.captions.language === 'string' && /^[A-Za-z0-9-]{1,35}$/.test(v.captions.language) ? { language: v.captions.language } : {}),
      ...(v.captions.startOff === true ? { startOff: true } : {}),
    };
  }
  const chapters = Array.isArray(v.chapters)
    ? v.chapters
        .filter((c): c is { at: number; title: string } => isObject(c) && typeof c.at === 'number' && Number.isFinite(c.at) && c.at >= 0 && typeof c.title === 'string')
        .map((c) => ({ at: c.at, title: c.title }))
    : undefined;
  return {
    version: 1,
    kind: 'video',
    title: typeof v.title === 'string' ? v.title : '',
    media: [],
    video,
    ...(renditions.length > 0 ? { renditions: renditions as VideoManifest['renditions'] } : {}),
    ...(captions ? { captions } : {}),
    ...(chapters && chapters.length > 0 ? { chapters } : {}),
  };
}

export const shortSide = (e: MediaEntry): number => (e.width && e.height ? Math.min(e.width, e.height) : 0);

/** The entries a video can play: the file itself when measured, then its copies, less the failed. */
export function renditionList(m: VideoManifest, failed: ReadonlySet<string>): MediaEntry[] {
  const all = [...(m.video.width && m.video.height ? [m.video] : []), ...(m.renditions ?? [])];
  return all.filter((e) => !failed.has(e.key));
}

export interface Screen {
  width: number;
  height: number;
  ratio: number;
  saveData?: boolean;
  effectiveType?: string;
}

/** The entry Auto plays on this screen, under the stall cap when one is set. */
export function autoChoice(entries: readonly MediaEntry[], screen: Screen, stallCap: number | null, fallback: MediaEntry): MediaEntry {
  const short = Math.min(screen.width, screen.height);
  const slow = screen.saveData === true || ['slow-2g', '2g', '3g'].includes(screen.effectiveType ?? '');
  const cap = short < 480 || slow ? 360 : 720;
  const target = cap === 360 ? 360 : Math.max(720, short * (screen.ratio || 1));
  const allowed = stallCap === null ? entries : entries.filter((e) => shortSide(e) <= stallCap);
  let best: MediaEntry | null = null;
  for (const e of allowed) if (shortSide(e) <= target + 1 && (!best || shortSide(e) > shortSide(best))) best = e;
  if (best) return best;
  let smallest: MediaEntry | null = null;
  for (const e of entries) if (!smallest || shortSide(e) < shortSide(smallest)) smallest = e;
  return smallest ?? fallback;
}

/** The distinct short sides, largest first. */
export function qualitySizes(entries: readonly MediaEntry[]): number[] {
  return [...new Set(entries.map(shortSide).filter((s) => s > 0))].sort((a, b) => b - a);
}

/** Counts stalls of the last minute; two of them ask for a smaller size. */
export class StallWatch {
  #times: number[] = [];
  /** Records a stall; true when it makes two within 60 seconds. */
  stall(now: number): boolean {
    this.#times = this.#times.filter((t) => now - t <= 60_000);
    this.#times.push(now);
    if (this.#times.length >= 2) {
      this.#times = [];
      return true;
    }
    return false;
  }
}

/** The next smaller short side among the entries, or the current one when none is smaller. */
export function stepDown(entries: readonly MediaEntry[], current: number): number {
  const smaller = qualitySizes(entries).filter((s) => s < current);
  return smaller.length > 0 ? smaller[0] : current;
}

/** The kind of device a view is reported from. */
export function deviceOf(touchPoints: number, screenWidth: number, screenHeight: number): 'phone' | 'tablet' | 'computer' {
  if (!(touchPoints > 0)) return 'computer';
  const short = Math.min(screenWidth, screenHeight);
  return short < 600 ? 'phone' : short < 1100 ? 'tablet' : 'computer';
}

/** The embedding page's origin from the referrer, when it is another real origin. */
export function embeddingSite(referrer: string, ownOrigin: string): string | null {
  try {
    const origin = new URL(referrer).origin;
    return origin !== 'null' && origin !== ownOrigin ? origin : null;
  } catch {
    return null;
  }
}

/** One bit per 5-second slice, least significant first, as standard Base64. */
export function stretchesText(bits: Uint8Array): string {
  let s = '';
  for (const b of bits) s += String.fromCharCode(b);
  return btoa(s);
}

export interface ViewUpdate {
  watched: number;
  furthest: number;
  completed: boolean;
  stretches?: string;
  steps?: string[];
}

export interface ViewTrackerIo {
  start(body: Record<string, unknown>): Promise<string | null>;
  update(id: string, body: ViewUpdate, keepalive: boolean): Promise<void>;
}

/** Counts what one viewer watched and reports it: a start, then updates when something changed. */
export class ViewTracker {
  #io: ViewTrackerIo;
  #startBody: () => Record<string, unknown>;
  #id: Promise<string | null> | null = null;
  #previous: number | null = null;
  #watched = 0;
  #furthest = 0;
  #completed = false;
  #bits = new Uint8Array(0);
  #steps: string[] = [];
  #dirty = false;
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(io: ViewTrackerIo, startBody: () => Record<string, unknown>) {
    this.#io = io;
    this.#startBody = startBody;
  }

  #begin(): void {
    if (this.#id) return;
    this.#id = this.#io.start(this.#startBody()).catch(() => null);
    this.#timer = setInterval(() => void this.flush(false), 30_000);
  }

  at(seconds: number): void {
    if (!Number.isFinite(seconds) || seconds < 0) return;
    this.#begin();
    if (this.#previous !== null) {
      const d = seconds - this.#previous;
      if (d > 0 && d <= 2) this.#watched += d;
    }
    this.#previous = seconds;
    this.#furthest = Math.max(this.#furthest, seconds);
    const slice = Math.floor(seconds / 5);
    const byte = slice >> 3;
    if (byte >= this.#bits.length) {
      const grown = new Uint8Array(byte + 1);
      grown.set(this.#bits);
      this.#bits = grown;
    }
    this.#bits[byte] |= 1 << (slice & 7);
    this.#dirty = true;
  }

  paused(): void {
    this.#previous = null;
  }

  step(id: string): void {
    this.#begin();
    if (this.#steps.includes(id)) return;
    this.#steps.push(id);
    this.#dirty = true;
  }

  complete(): void {
    if (this.#completed) return;
    this.#completed = true;
    this.#dirty = true;
    void this.flush(false);
  }

  /** The update as it stands. */
  get state(): ViewUpdate {
    return {
      watched: Math.round(this.#watched),
      furthest: Math.round(this.#furthest),
      completed: this.#completed,
      ...(this.#bits.some((b) => b !== 0) ? { stretches: stretchesText(this.#bits) } : {}),
      ...(this.#steps.length > 0 ? { steps: [...this.#steps] } : {}),
    };
  }

  async flush(keepalive: boolean): Promise<void> {
    if (!this.#dirty || !this.#id) return;
    this.#dirty = false;
    const body = this.state;
    const id = await this.#id;
    if (id === null) return;
    await this.#io.update(id, body, keepalive).catch(() => {});
  }

  stop(): void {
    void this.flush(true);
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
  }
}

/** m:ss, or h:mm:ss from an hour on, of whole seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
