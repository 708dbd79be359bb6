// Crash reports: what is kept and sent, built from page errors and from the native host's
// panic reports, with everything personal scrubbed out.

export interface Frame {
  fn: string;
  file: string;
  line: number | null;
  col: number | null;
}

export interface CrashReport {
  kind: 'error' | 'panic' | 'webkit';
  type: string;
  message: string;
  frames: Frame[];
  version: string;
  platform: string;
  at: number;
  count: number;
}

export const maxPending = 5;
export const maxFrames = 30;
export const maxMessage = 500;
export const maxName = 100;
/** Expressions below run on at most this much of a text, so a huge one cannot stall the page. */
export const inputCap = 10_000;

/** First `limit` UTF-16 units, one fewer when the cut would split a surrogate pair. */
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

// ---- Scrubbing ------------------------------------------------------------------------------

/** Where the page's own files come from: the host's app protocol in both its address forms. */
export interface Places {
  pageOrigin: string;
  appOrigins: readonly string[];
  /** The asset protocol's scheme (without ":") and host. */
  assetScheme: string;
  assetHost: string;
}

export const defaultPlaces: Places = {
  pageOrigin: typeof location !== 'undefined' ? location.origin : '',
  appOrigins: ['app://localhost', 'http://app.localhost', 'https://app.localhost'],
  assetScheme: 'asset',
  assetHost: 'asset.localhost',
};

const schemeChar = /[A-Za-z0-9_+.-]/;
const letter = /[A-Za-z]/;
const addressEnd = /[\s"'<>()]/;

/** Splits `text` into pieces; addresses are marked. */
function addresses(text: string): { text: string; address: boolean }[] {
  const out: { text: string; address: boolean }[] = [];
  let pos = 0;
  let from = 0;
  for (;;) {
    const sep = text.indexOf('://', from);
    if (sep < 0) break;
    let start = sep;
    while (start > pos && schemeChar.test(text[start - 1])) start--;
    while (start < sep && !letter.test(text[start])) start++;
    if (start === sep) {
      from = sep + 1;
      continue;
    }
    let end = sep + 3;
    while (end < text.length && !addressEnd.test(text[end])) end++;
    if (start > pos) out.push({ text: text.slice(pos, start), address: false });
    out.push({ text: text.slice(start, end), address: true });
    pos = from = end;
  }
  if (pos < text.length) out.push({ text: text.slice(pos), address: false });
  return out;
}

function scrubAddress(address: string, places: Places): string {
  const lower = address.toLowerCase();
  if (lower.startsWith('file:') || lower.startsWith(`${places.assetScheme}:`)) return '<path>';
  const local = /^https?:\/\/([^/?#]*)\//i.exec(address);
  if (local) {
    const host = local[1].replace(/:\d*$/, '').toLowerCase();
    if (host === places.assetHost || host === '127.0.0.1' || host === 'localhost') return '<path>';
  }
  const q = address.search(/[?#]/);
  return q < 0 ? address : address.slice(0, q);
}

const email = /[^\s@"'<>()]+@[^\s@"'<>()]+\.[a-z]{2,}/gi;
const path = /(?:~|\b[A-Za-z]:)?(?:[\\/][^\s\\/"'<>():]+){2,}[\\/]?/g;
const quoted = [/"[^"]*"/g, /“[^”]*”/g, /‘[^’]*’/g];
const singleQuoted = /(?<![\p{L}\p{N}_])'([^\r\n]*?)'(?![\p{L}\p{N}_])/gu;
const keptWord = /^[A-Za-z0-9_$.-]{1,40}$/;

function scrubRest(text: string): string {
  let out = text.includes('@') ? text.replace(email, '<email>') : text;
  out = out.replace(path, '<path>');
  for (const q of quoted) out = out.replace(q, (m) => `${m[0]}…${m[m.length - 1]}`);
  return out.replace(singleQuoted, (m, inner: string) => (keptWord.test(inner) ? m : "'…'"));
}

/** A message with addresses, e-mail addresses, file paths and quoted text taken out. */
export function scrubMessage(text: string, places: Places = defaultPlaces): string {
  const pieces = addresses(cut(text, inputCap)).map((p) => (p.address ? scrubAddress(p.text, places) : scrubRest(p.text)));
  return cut(pieces.join(''), maxMessage);
}

// ---- Stack frames ---------------------------------------------------------------------------

const v8Line = /^\s*at (?:(.+?) \()?(?:async )?(.+?):(\d+):(\d+)\)?$/;
const otherLine = /^\s*(?:(.*?)@)?(.+?):(\d+):(\d+)$/;

/** The path of a file of this application; "<other>" for anything else. */
export function frameFile(file: string, places: Places = defaultPlaces): string {
  let url: URL;
  try {
    url = new URL(file);
  } catch {
    return '<other>';
  }
  // Custom schemes have an opaque origin; compare scheme and host.
  const origin = `${url.protocol}//${url.host}`;
  if ((places.pageOrigin && origin === places.pageOrigin) || places.appOrigins.includes(origin)) return url.pathname;
  return '<other>';
}

export function parseStack(stack: string, places: Places = defaultPlaces): Frame[] {
  const frames: Frame[] = [];
  for (const line of cut(stack, inputCap).split('\n')) {
    if (frames.length >= maxFrames) break;
    let m = v8Line.exec(line);
    if (!m && !/^\s*at /.test(line)) m = otherLine.exec(line);
    if (!m) continue;
    frames.push({
      fn: cut(m[1] ?? '', maxName),
      file: frameFile(m[2], places),
      line: Number(m[3]),
      col: Number(m[4]),
    });
  }
  return frames;
}

/** A native frame's file: the part inside the dependency cache, a plain relative path, or "<other>". */
export function nativeFrameFile(file: unknown): string {
  if (typeof file !== 'string') return '<other>';
  const text = cut(file, inputCap);
  const cached = /[\\/]registry[\\/]src[\\/][^\\/]+[\\/](.+)$/.exec(text);
  if (cached) return cached[1].replace(/\\/g, '/');
  if (/^[A-Za-z0-9_./-]+$/.test(text) && !text.startsWith('/')) return text;
  return '<other>';
}

// ---- Reports --------------------------------------------------------------------------------

export interface Context {
  version: string;
  platform: string;
  now: number;
  places?: Places;
}

const ignoredNames = new Set(['AbortError', 'CloudError']);
const ignoredStarts = [
  'Failed to fetch',
  'Load failed',
  'NetworkError when attempting to fetch resource.',
  'The network connection was lost.',
  'ResizeObserver loop',
];

/** The report of an uncaught error or rejection reason; null when it is none of ours. */
export function reportFromError(reason: unknown, ctx: Context): CrashReport | null {
  if (!(reason instanceof Error)) return null;
  const name = typeof reason.name === 'string' && reason.name !== '' ? reason.name : 'Error';
  const message = typeof reason.message === 'string' ? reason.message : '';
  if (ignoredNames.has(name) || ignoredStarts.some((s) => message.startsWith(s))) return null;
  const frames = typeof reason.stack === 'string' ? parseStack(reason.stack, ctx.places) : [];
  if (frames.length > 0 && frames.every((f) => f.file === '<other>')) return null;
  return {
    kind: 'error',
    type: cut(name, maxName),
    message: scrubMessage(message, ctx.places),
    frames,
    version: ctx.version,
    platform: ctx.platform,
    at: ctx.now,
    count: 1,
  };
}

const nativeNumber = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The report of one native report text; null when the text is not a report. */
export function reportFromNative(text: unknown, ctx: Omit<Context, 'version' | 'now'>): CrashReport | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const r = value as Record<string, unknown>;
  if ((r.kind !== 'panic' && r.kind !== 'webkit') || typeof r.version !== 'string' || nativeNumber(r.at) === null) return null;
  const frames = (Array.isArray(r.frames) ? r.frames : [])
    .filter((f): f is Record<string, unknown> => typeof f === 'object' && f !== null)
    .slice(0, maxFrames)
    .map((f) => ({ fn: '', file: nativeFrameFile(f.file), line: nativeNumber(f.line), col: nativeNumber(f.col) }));
  return {
    kind: r.kind,
    type: cut(typeof r.type === 'string' ? r.type : r.kind, maxName),
    message: scrubMessage(typeof r.message === 'string' ? r.message : '', ctx.places),
    frames,
    version: r.version,
    platform: ctx.platform,
    at: r.at as number,
    count: 1,
  };
}

function firstFrame(r: CrashReport): string {
  const f = r.frames[0];
  return f ? `${f.file}:${f.line}:${f.col}` : '';
}

export function sameReport(a: CrashReport, b: CrashReport): boolean {
  return a.kind === b.kind && a.type === b.type && a.message === b.message && firstFrame(a) === firstFrame(b);
}

/** The stored pending list: the first five entries of an array; anything else is empty. */
export function readPending(text: string | null): CrashReport[] {
  if (text === null) return [];
  try {
    const value = JSON.parse(text) as unknown;
    return Array.isArray(value) ? (value.slice(0, maxPending) as CrashReport[]) : [];
  } catch {
    return [];
  }
}
