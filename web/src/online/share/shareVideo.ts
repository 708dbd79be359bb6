// Sharing a library video or audio file as a link: the file, its smaller copies, its
// captions and a manifest go up one after another, then the service makes the link.
import { translate } from '../../core/i18n';
import { diskPath, library, type LibraryBackend } from '../../library/backend';
import { isDesktopApp } from '../../shell/platform';
import { probeVideo, transcodeVideoToMp4 } from '../../media/encoders';
import { asTranscript, CAPTIONS_SUFFIX, TRANSCRIPT_SUFFIX } from '../../media/captions/sidecars';
import { readChapters } from '../../media/tools/chapters';
import { cloudRequest, type CloudRequest } from '../client';
import { uploadFile, type UploadFileOptions } from '../uploads';
import {
  checkShareLink,
  LINK_SUFFIX,
  ONLY_MEDIA,
  parseLinkSidecar,
  renditionPlans,
  safeFileName,
  shareContentType,
  type MediaEntry,
  type Rendition,
  type RenditionPlan,
  type ShareLink,
  type VideoManifest,
} from './links';

export interface Uploaded {
  id: string;
  key: string;
  size: number;
}

/** Copies for smaller screens made in the page, without FFmpeg. */
export interface WebCopies {
  canMakeWebCopies(): Promise<boolean>;
  probeWebVideo(source: Blob): Promise<{ width: number; height: number; fps: number | null } | null>;
  makeWebCopy(source: Blob, to: string, o: { width: number; height: number; fps: number; videoKbps: number; audioKbps: number; signal?: AbortSignal }): Promise<void>;
}

/** The page's copy maker, loaded only when a browser share needs it. */
async function pageCopies(lib: LibraryBackend): Promise<WebCopies> {
  const w = await import('../../media/export/webCopy');
  return {
    canMakeWebCopies: w.canMakeWebCopies,
    probeWebVideo: w.probeWebVideo,
    async makeWebCopy(source, to, o) {
      const out = await lib.openWriter(to);
      const writer = new WritableStream<Uint8Array>({ write: (chunk) => out.write(chunk), close: () => out.close() });
      await w.makeWebCopy(source, writer, o);
    },
  };
}

export interface ShareDeps {
  lib: LibraryBackend;
  request: CloudRequest;
  upload: (o: UploadFileOptions) => Promise<unknown>;
  /** Desktop copies through FFmpeg, else the page's copies. */
  desktop: boolean;
  webCopies?: WebCopies;
}

export interface ShareVideoOptions {
  path: string;
  title: string;
  orgId: string | null;
  captionsOn: boolean;
  onProgress?: (sent: number, total: number) => void;
  onStatus?: (text: string | null) => void;
  signal?: AbortSignal;
}

const defaults = (): ShareDeps => ({ lib: library(), request: cloudRequest, upload: uploadFile, desktop: isDesktopApp() });

function asUploaded(v: unknown): Uploaded {
  const u = v as Partial<Uploaded> | null;
  if (!u || typeof u.id !== 'string' || typeof u.key !== 'string') throw new Error("The service didn't confirm the upload.");
  return { id: u.id, key: u.key, size: Number(u.size) || 0 };
}

const bytesSource = (bytes: Uint8Array) => ({ size: bytes.byteLength, read: async (s: number, e: number) => bytes.subarray(s, e) });

/** Shares a library file; answers the new link. */
export async function shareVideo(o: ShareVideoOptions, deps: ShareDeps = defaults()): Promise<ShareLink> {
  const { lib } = deps;
  const contentType = shareContentType(o.path);
  if (!contentType) throw new Error(translate(ONLY_MEDIA));
  const folder = `shared/${crypto.randomUUID()}`;
  const orgId = o.orgId ?? undefined;
  const name = o.path.slice(o.path.lastIndexOf('/') + 1);
  const send = async (objectName: string, type: string, source: { size: number; read(s: number, e: number): Promise<Uint8Array> }, copyOf?: string) =>
    asUploaded(
      await deps.upload({ name: `${folder}/${objectName}`, contentType: type, source, orgId, copyOf, onProgress: o.onProgress, signal: o.signal }),
    );

  const reader = await lib.openReader(o.path);
  let file: Uploaded;
  let measured: { width: number; height: number } | null = null;
  let renditions: Rendition[] = [];
  try {
    file = await send(safeFileName(name), contentType, reader);
    if (contentType.startsWith('video/')) {
      const made = await makeRenditions(o, deps, file.id, folder, send);
      measured = made.measured;
      renditions = made.renditions;
    }
  } finally {
    await reader.close().catch(() => {});
  }

  const captions = await uploadCaptions(o, lib, send);
  const chapters = (await readChapters(o.path, lib).catch(() => null))?.chapters.map((c) => ({ at: c.at / 1_000_000, title: c.title }));

  const video: MediaEntry = { key: file.key, contentType, size: file.size, ...(measured ?? {}) };
  const manifest: VideoManifest = {
    version: 1,
    kind: 'video',
    title: o.title,
    media: [file.key, ...renditions.map((r) => r.key), ...(captions ? [captions.key] : [])],
    video,
    ...(renditions.length > 0 ? { renditions } : {}),
    ...(captions ? { captions } : {}),
    ...(chapters && chapters.length > 0 ? { chapters } : {}),
  };
  const manifestBytes = new TextEncoder().encode(JSON.stringify(manifest));
  const sentManifest = await send('manifest.json', 'application/json', bytesSource(manifestBytes));
  const link = checkShareLink(await deps.request('POST', '/v1/links', { manifestObjectId: sentManifest.id, title: o.title }));
  if (!link) throw new Error("The service didn't make the link.");
  await lib.writeText(o.path + LINK_SUFFIX, JSON.stringify({ url: link.url, token: link.token })).catch(() => {});
  return link;
}

type Send = (name: string, type: string, source: { size: number; read(s: number, e: number): Promise<Uint8Array> }, copyOf?: string) => Promise<Uploaded>;

async function makeRenditions(
  o: ShareVideoOptions,
  deps: ShareDeps,
  fileId: string,
  folder: string,
  send: Send,
): Promise<{ measured: { width: number; height: number } | null; renditions: Rendition[] }> {
  const { lib } = deps;
  let info: { width: number; height: number; fps: number | null } | null = null;
  let blob: Blob | null = null;
  let web: WebCopies | null = null;
  try {
    if (deps.desktop) info = await probeVideo(await diskPath(o.path, lib), { signal: o.signal });
    else {
      const copies = deps.webCopies ?? (await pageCopies(lib));
      if (await copies.canMakeWebCopies()) {
        web = copies;
        blob = await lib.readBlob(o.path);
        info = await copies.probeWebVideo(blob);
      }
    }
  } catch {
    if (o.signal?.aborted) throw abortError();
    info = null;
  }
  if (!info) return { measured: null, renditions: [] };
  const renditions: Rendition[] = [];
  await lib.mkdir('Exports').catch(() => {});
  try {
    for (const plan of renditionPlans(info.width, info.height, info.fps)) {
      o.onStatus?.(translate('Making a {size}p copy for smaller screens…', [plan.size]));
      const temp = `Exports/.share-${crypto.randomUUID()}-${plan.size}.mp4`;
      try {
        await makeCopy(o, deps, plan, temp, blob, web);
        o.onStatus?.(null);
        const bytes = await lib.openReader(temp);
        try {
          const sent = await send(`${plan.size}p.mp4`, 'video/mp4', bytes, fileId);
          renditions.push({ key: sent.key, contentType: 'video/mp4', size: sent.size, width: plan.width, height: plan.height });
        } finally {
          await bytes.close().catch(() => {});
        }
      } catch (e) {
        if (o.signal?.aborted) throw e;
      } finally {
        await lib.remove(temp).catch(() => {});
      }
    }
  } finally {
    o.onStatus?.(null);
  }
  return { measured: { width: info.width, height: info.height }, renditions };
}

async function makeCopy(o: ShareVideoOptions, deps: ShareDeps, plan: RenditionPlan, temp: string, blob: Blob | null, web: WebCopies | null): Promise<void> {
  const size = { fps: plan.fps, videoKbps: plan.videoKbps, audioKbps: plan.audioKbps, signal: o.signal };
  if (deps.desktop) {
    await transcodeVideoToMp4(await diskPath(o.path, deps.lib), await diskPath(temp, deps.lib), { height: plan.height, ...size });
  } else {
    await web!.makeWebCopy(blob!, temp, { width: plan.width, height: plan.height, ...size });
  }
}

function abortError(): Error {
  return new DOMException('Aborted', 'AbortError');
}

async function uploadCaptions(o: ShareVideoOptions, lib: LibraryBackend, send: Send): Promise<VideoManifest['captions'] | undefined> {
  const text = await lib.readText(o.path + CAPTIONS_SUFFIX).catch(() => null);
  if (text === null) return undefined;
  const sent = await send('captions.vtt', 'text/vtt', bytesSource(new TextEncoder().encode(text)));
  let language: string | undefined;
  const transcript = await lib
    .readText(o.path + TRANSCRIPT_SUFFIX)
    .then((t) => asTranscript(JSON.parse(t)))
    .catch(() => null);
  if (transcript && transcript.language && transcript.language !== 'und') language = transcript.language;
  return { key: sent.key, ...(language ? { language } : {}), ...(o.captionsOn ? {} : { startOff: true }) };
}

/** The link a file was last shared with, or null. */
export async function readLinkSidecar(path: string, lib: LibraryBackend = library()): Promise<{ url: string; token: string } | null> {
  const text = await lib.readText(path + LINK_SUFFIX).catch(() => null);
  return text === null ? null : parseLinkSidecar(text);
}

/** Whether a file has captions to start with. */
export async function hasCaptions(path: string, lib: LibraryBackend = library()): Promise<boolean> {
  return lib.exists(path + CAPTIONS_SUFFIX).catch(() => false);
}
