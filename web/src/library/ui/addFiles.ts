// Files coming into the library from outside: the plan that sorts them into sections with
// the reasons for those that can't come in, and the run that copies them in slices.
import { formatList, formatLocale, translatable, translate } from '../../core/i18n';
import { ProjectFileError, parseProject } from '../../projects/projectFile';
import { library, uniquePath } from '../backend';
import { pagesPreview } from '../pagesPreview';
import {
  AUDIO_FOLDER,
  IMAGES_FOLDER,
  PROJECTS,
  SCRIPTS,
  SIDECAR_SUFFIXES,
  TAKE_FILE,
  VIDEO_FOLDER,
  folderForKind,
  joinPath,
  parentPath,
} from '../paths';
import { jsonProjectCodec, type ProjectAsset, type ProjectCodec } from '../tidy';
import type { LibraryBackend } from '../types';

/** What the plan needs of a dropped file: a page `File` or a disk file read through the host. */
export interface AddFile {
  name: string;
  size: number;
  lastModified: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice(start: number, end: number): Blob | Promise<Blob>;
}

export interface DroppedFile {
  file: AddFile;
  folder: string;
}

export type AddSection = 'video' | 'audio' | 'images' | 'scripts' | 'projects';
export type AddKind = 'video' | 'audio' | 'image' | 'take' | 'script' | 'document' | 'project';

export interface AddEntry {
  id: number;
  section: AddSection | null;
  kind: AddKind | null;
  name: string;
  folder: string;
  file: AddFile;
  sidecars: { suffix: string; file: AddFile }[];
  parts: { name: string; file: AddFile }[];
  reason?: string;
  bytes: number;
  sources: DroppedFile[];
  convert: boolean;
}

export type AddStatus = { status: 'adding' } | { status: 'added'; path: string } | { status: 'failed'; error: string };
export type Targets = Record<AddSection, string>;

export const ADD_ORDER: readonly AddSection[] = ['video', 'audio', 'images', 'scripts', 'projects'];
export const COPY_SLICE = 4 * 1024 * 1024;

export const IMAGE_CONVERSIONS: Readonly<Record<string, { to: 'png' | 'jpg'; type: string }>> = {
  tif: { to: 'png', type: 'image/tiff' },
  tiff: { to: 'png', type: 'image/tiff' },
  bmp: { to: 'png', type: 'image/bmp' },
  heic: { to: 'jpg', type: 'image/heic' },
  heif: { to: 'jpg', type: 'image/heif' },
};

export const DOCUMENT_EXTENSIONS = '.txt,.text,.md,.markdown,.rtf,.docx,.odt,.pdf,.html,.htm,.fountain';
const DOCUMENT_KINDS = translatable('text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML');
const documentExts = new Set(DOCUMENT_EXTENSIONS.split(',').map((e) => e.slice(1)));

const REFUSED: readonly [readonly string[], string][] = [
  [['avi', 'wmv', 'flv', 'mpg', 'mpeg', '3gp', 'ts', 'mts', 'm2ts', 'vob'], translatable('Convert it to MP4, MOV or WebM first.')],
  [['flac', 'aif', 'aiff', 'wma', 'amr', 'caf'], translatable('Convert it to MP3, WAV or M4A first.')],
  [['svg', 'psd', 'raw'], translatable('Save it as PNG, JPEG or WebP first.')],
];

export const PICKER_FILTERS: Readonly<Record<'video' | 'audio' | 'images', { name: string; extensions: string[] }>> = {
  video: { name: translatable('Video'), extensions: ['mp4', 'mov', 'm4v', 'webm', 'mkv'] },
  audio: { name: translatable('Audio'), extensions: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'webm', 'mp4'] },
  images: { name: translatable('Images'), extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'tif', 'tiff', 'bmp', 'heic', 'heif'] },
};

const PLAIN_IMAGES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif']);
const AUDIO = new Set(['m4a', 'ogg', 'oga', 'opus', 'wav', 'mp3', 'aac']);
const VIDEO = new Set(['webm', 'mp4', 'mov', 'm4v', 'mkv']);

/** The extension in lower case: the part after the last dot that is not the first character. */
export function extOf(name: string): string {
  const at = name.lastIndexOf('.');
  return at > 0 ? name.slice(at + 1).toLowerCase() : '';
}

function withoutExt(name: string): string {
  const at = name.lastIndexOf('.');
  return at > 0 ? name.slice(0, at) : name;
}

export function safeName(name: string): string {
  const cleaned = name
    .replace(/[/\\:*?"<>|]/g, '-')
    .trim()
    .replace(/^\.+/, '');
  return cleaned === '' ? 'Untitled' : cleaned;
}

export function safeFolder(path: string): string {
  return path
    .split('/')
    .filter((c) => c !== '')
    .map(safeName)
    .join('/');
}

export function size(bytes: number): string {
  const n = (value: number, digits: number) =>
    new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: digits }).format(value);
  if (bytes >= 1e12) return `${n(bytes / 1e12, 1)} TB`;
  if (bytes >= 1e9) return `${n(bytes / 1e9, 1)} GB`;
  if (bytes >= 1e6) return `${n(Math.round(bytes / 1e6), 0)} MB`;
  if (bytes >= 1000) return `${n(Math.round(bytes / 1000), 0)} KB`;
  if (bytes === 0) return '0 GB';
  return `${bytes} bytes`;
}

export function sidecarSuffixOf(name: string): string | null {
  return SIDECAR_SUFFIXES.find((s) => name.endsWith(s)) ?? null;
}

export function refusalReason(name: string): string {
  const ext = extOf(name);
  if (ext === 'doc') return translate('This is an old Word document. Save it as .docx in Word (File › Save As), then add that.');
  if (ext === 'pages')
    return translate("Quorvel can't read this kind of file yet. Save or export it as {kinds}, then add that.", [translate(DOCUMENT_KINDS)]);
  for (const [exts, hint] of REFUSED) {
    if (exts.includes(ext)) return `${translate("The library doesn't take .{ext} files.", [ext])} ${translate(hint)}`;
  }
  if (sidecarSuffixOf(name)) return translate("This is a recording's transcript or captions. To add it, drop it together with its recording.");
  if (ext) return translate("The library doesn't take .{ext} files. It takes video, audio, images, scripts and projects.", [ext]);
  return translate("This isn't video, audio, an image, a script or a project.");
}

export const PROJECT_SUFFIX = '.project.json';

/** Reads a project file's text; answers the failure's message, or null when it is a project. */
export type ProjectCheck = (text: string) => string | null;

/** A project file is added only when the project reader takes it. */
export function checkProjectText(text: string): string | null {
  try {
    parseProject(text);
    return null;
  } catch (e) {
    return e instanceof ProjectFileError ? e.message : translate('This project file is damaged.');
  }
}

export interface PlanDeps {
  /** True when a video file holds audio only; a file that can't be read counts as video. */
  audioOnly?: (file: AddFile) => Promise<boolean>;
  checkProject?: ProjectCheck;
}

let nextId = 1;

function entry(d: DroppedFile, patch: Partial<AddEntry>): AddEntry {
  return {
    id: nextId++,
    section: null,
    kind: null,
    name: safeName(d.file.name),
    folder: safeFolder(d.folder),
    file: d.file,
    sidecars: [],
    parts: [],
    bytes: d.file.size,
    sources: [d],
    convert: false,
    ...patch,
  };
}

export async function classifyDropped(d: DroppedFile, deps: PlanDeps = {}): Promise<AddEntry> {
  const name = d.file.name;
  const ext = extOf(name);
  if (PLAIN_IMAGES.has(ext)) return entry(d, { section: 'images', kind: 'image' });
  const conversion = IMAGE_CONVERSIONS[ext];
  if (conversion) return entry(d, { section: 'images', kind: 'image', name: safeName(`${withoutExt(name)}.${conversion.to}`), convert: true });
  if (AUDIO.has(ext)) return entry(d, { section: 'audio', kind: 'audio' });
  if (VIDEO.has(ext)) {
    let audio = false;
    try {
      audio = deps.audioOnly ? await deps.audioOnly(d.file) : false;
    } catch {
      audio = false;
    }
    return audio ? entry(d, { section: 'audio', kind: 'audio' }) : entry(d, { section: 'video', kind: 'video' });
  }
  if (ext === 'txt' || ext === 'md') return entry(d, { section: 'scripts', kind: 'script' });
  if (documentExts.has(ext) || (ext === 'pages' && (await pagesPreview(d.file)) !== null)) {
    return entry(d, { section: 'scripts', kind: 'document', name: safeName(`${withoutExt(name)}.md`) });
  }
  if (ext === 'json' && !sidecarSuffixOf(name)) {
    let problem: string | null;
    try {
      problem = (deps.checkProject ?? checkProjectText)(await d.file.text());
    } catch {
      problem = translate('This project file is damaged.');
    }
    const isProjectName = name.endsWith(PROJECT_SUFFIX);
    if (problem === null) {
      return entry(d, { section: 'projects', kind: 'project', name: isProjectName ? safeName(name) : safeName(`${withoutExt(name)}${PROJECT_SUFFIX}`) });
    }
    return entry(d, { reason: isProjectName ? problem : translate("This isn't a project file.") });
  }
  return entry(d, { reason: refusalReason(name) });
}

const sameFile = (a: DroppedFile, b: DroppedFile) =>
  a.folder === b.folder && a.file.name === b.file.name && a.file.size === b.file.size && a.file.lastModified === b.file.lastModified;

export function mergeDropped(list: readonly DroppedFile[], added: readonly DroppedFile[]): DroppedFile[] {
  const out = [...list];
  for (const d of added) if (!out.some((o) => sameFile(o, d))) out.push(d);
  return out;
}

function orderOf(e: AddEntry): number {
  return e.section ? ADD_ORDER.indexOf(e.section) : ADD_ORDER.length;
}

export async function planAdding(list: readonly DroppedFile[], deps: PlanDeps = {}): Promise<AddEntry[]> {
  let rest = [...list];
  const takes: AddEntry[] = [];
  for (const d of list) {
    if (d.file.name !== TAKE_FILE || d.folder === '') continue;
    let isTake = false;
    try {
      const v = JSON.parse(await d.file.text()) as { kind?: unknown } | null;
      isTake = !!v && typeof v === 'object' && v.kind === 'take';
    } catch {
      isTake = false;
    }
    if (!isTake) continue;
    const parts = rest.filter((o) => o !== d && o.folder === d.folder);
    const components = d.folder.split('/');
    takes.push(
      entry(d, {
        section: 'video',
        kind: 'take',
        name: safeName(components[components.length - 1]),
        folder: safeFolder(components.slice(0, -1).join('/')),
        parts: parts.map((p) => ({ name: p.file.name, file: p.file })),
        bytes: d.file.size + parts.reduce((n, p) => n + p.file.size, 0),
        sources: [d, ...parts],
      }),
    );
    rest = rest.filter((o) => o !== d && !parts.includes(o));
  }

  const sidecars = rest.filter((d) => sidecarSuffixOf(d.file.name));
  const classified: AddEntry[] = [];
  for (const d of rest) if (!sidecars.includes(d)) classified.push(await classifyDropped(d, deps));
  for (const s of sidecars) {
    const suffix = sidecarSuffixOf(s.file.name)!;
    const owner = s.file.name.slice(0, -suffix.length);
    const host = classified.find(
      (e) =>
        (e.section === 'video' || e.section === 'audio' || e.section === 'images') &&
        e.sources[0].folder === s.folder &&
        e.sources[0].file.name === owner,
    );
    if (host) {
      host.sidecars.push({ suffix, file: s.file });
      host.bytes += s.file.size;
      host.sources.push(s);
    } else {
      classified.push(await classifyDropped(s, deps));
    }
  }
  const collator = new Intl.Collator(formatLocale(), { numeric: true });
  return [...takes, ...classified].sort(
    (a, b) => orderOf(a) - orderOf(b) || collator.compare(a.folder, b.folder) || collator.compare(a.name, b.name),
  );
}

/** The targets that follow what the Create view shows. */
export function defaultTargets(picked: { kind: string; path?: string } | null, projectPath?: string | null): Targets {
  const media = picked?.kind === 'media' && picked.path ? parentPath(picked.path) : null;
  return {
    video: media ? folderForKind('video', media) : VIDEO_FOLDER,
    audio: media ? folderForKind('audio', media) : AUDIO_FOLDER,
    images: media ? folderForKind('image', media) : IMAGES_FOLDER,
    scripts: picked?.kind === 'script' && picked.path?.startsWith(`${SCRIPTS}/`) ? parentPath(picked.path) : SCRIPTS,
    projects: picked?.kind === 'project' && projectPath?.startsWith(`${PROJECTS}/`) ? parentPath(projectPath) : PROJECTS,
  };
}

export function freeSpaceWarning(entries: readonly AddEntry[], free: number | null): string | null {
  if (free === null) return null;
  const needed = entries.filter((e) => e.section).reduce((n, e) => n + e.bytes, 0);
  return needed > free ? translate('These files need {needed}, but only {free} is free.', [size(needed), size(free)]) : null;
}

// --- Adding ---

const stopped = () => new Error(translate('Stopped.'));

async function copyInSlices(
  lib: LibraryBackend,
  file: AddFile,
  destination: string,
  signal: AbortSignal | undefined,
  onbytes: (n: number) => void,
): Promise<void> {
  await lib.mkdir(parentPath(destination));
  const writer = await lib.openWriter(destination);
  try {
    for (let offset = 0; offset < file.size; offset += COPY_SLICE) {
      if (signal?.aborted) throw stopped();
      const end = Math.min(offset + COPY_SLICE, file.size);
      await writer.write(await file.slice(offset, end));
      onbytes(end - offset);
    }
  } catch (e) {
    await writer.close().catch(() => {});
    await lib.remove(destination).catch(() => {});
    throw e;
  }
  await writer.close();
}

/** A file that came in: where it was relative to the drop, and its new library path. */
export interface AddedMove {
  from: string;
  to: string;
}

function trailingMatch(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[a.length - 1 - n] === b[b.length - 1 - n]) n++;
  return n;
}

/**
 * Points a project's missing assets at the files that came in with it: the move whose source
 * shares the longest tail of path components wins; two moves with the same tail leave the
 * asset alone. Answers whether anything changed.
 */
export async function relinkAddedAssets(
  project: { assets: ProjectAsset[] },
  moves: readonly AddedMove[],
  exists: (path: string) => boolean | Promise<boolean>,
): Promise<boolean> {
  // Only moves with the same last component can match at all; they keep their order.
  const byName = new Map<string, { parts: string[]; move: AddedMove }[]>();
  for (const move of moves) {
    const parts = move.from.split('/');
    const name = parts[parts.length - 1];
    const list = byName.get(name);
    if (list) list.push({ parts, move });
    else byName.set(name, [{ parts, move }]);
  }
  let changed = false;
  for (const asset of project.assets) {
    const path = asset.local?.path;
    if (typeof path !== 'string' || path === '') continue;
    const parts = path.split('/');
    const candidates = byName.get(parts[parts.length - 1]);
    if (!candidates) continue;
    if (await Promise.resolve(exists(path)).catch(() => false)) continue;
    let best = 0;
    let winner: AddedMove | null = null;
    let ambiguous = false;
    for (const c of candidates) {
      const n = trailingMatch(parts, c.parts);
      if (n > best) {
        best = n;
        winner = c.move;
        ambiguous = false;
      } else if (n === best && n >= 1) {
        ambiguous = true;
      }
    }
    if (winner && !ambiguous) {
      asset.local = { path: winner.to };
      changed = true;
    }
  }
  return changed;
}

const sourcePath = (d: DroppedFile, name = d.file.name) => (d.folder ? `${d.folder}/${name}` : name);

export interface AddHooks {
  lib?: LibraryBackend;
  signal?: AbortSignal;
  onfile?: (id: number, status: AddStatus) => void;
  onbytes?: (count: number) => void;
  /** Turns a document into Markdown; documents fail without it, except plain text and HTML. */
  importDocument?: (file: AddFile) => Promise<string>;
  convertImage?: (file: AddFile) => Promise<{ name: string; blob: Blob }>;
  /** The project file reader and writer; the plain JSON form when not given. */
  projects?: ProjectCodec;
}

/** A document as Markdown script text, through the document readers. */
export async function simpleDocument(file: AddFile): Promise<string> {
  if (['txt', 'text', 'md', 'markdown', 'fountain'].includes(extOf(file.name))) return file.text();
  const { importDocument } = await import('../../scripts/documents');
  const { blocksToMarkdown } = await import('../../prompter/script');
  return blocksToMarkdown(await importDocument({ name: file.name, arrayBuffer: () => file.arrayBuffer() }));
}

type Decoded = { bitmap: ImageBitmap } | { pixels: ImageData };

/** The first image of a TIFF as RGBA pixels, for pages that can't decode TIFF themselves. */
async function decodeTiff(bytes: ArrayBuffer): Promise<ImageData> {
  const { default: UTIF } = await import('utif');
  const ifds = UTIF.decode(bytes);
  if (ifds.length === 0) throw new Error(translate('No image in the file.'));
  UTIF.decodeImage(bytes, ifds[0], ifds);
  const rgba = UTIF.toRGBA8(ifds[0]);
  const { width, height } = ifds[0];
  if (!(width > 0 && height > 0) || rgba.length !== width * height * 4) throw new Error(translate('The image is damaged.'));
  return new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.length), width, height);
}

async function decodeImage(bytes: ArrayBuffer, type: string): Promise<Decoded> {
  try {
    return { bitmap: await createImageBitmap(new Blob([bytes], { type })) };
  } catch (e) {
    if (type !== 'image/tiff') throw e;
    return { pixels: await decodeTiff(bytes) };
  }
}

export async function convertImage(file: AddFile): Promise<{ name: string; blob: Blob }> {
  const ext = extOf(file.name);
  const target = IMAGE_CONVERSIONS[ext]?.to ?? 'png';
  const name = `${withoutExt(file.name)}.${target}`;
  const EXT = ext.toUpperCase();
  let source: Decoded;
  try {
    source = await decodeImage(await file.arrayBuffer(), IMAGE_CONVERSIONS[ext]?.type ?? '');
  } catch {
    throw new Error(
      target === 'jpg'
        ? translate("This {EXT} image can't be read here. Save it as a JPEG first.", [EXT])
        : translate("This {EXT} image can't be read. Save it as a PNG or JPEG first.", [EXT]),
    );
  }
  const type = target === 'jpg' ? 'image/jpeg' : 'image/png';
  const { width, height } = 'bitmap' in source ? source.bitmap : source.pixels;
  try {
    // Raw pixels are drawn on a page canvas; a decoded image on an offscreen one when there is one.
    const offscreen = 'bitmap' in source && typeof OffscreenCanvas !== 'undefined';
    const canvas = offscreen ? new OffscreenCanvas(width, height) : Object.assign(document.createElement('canvas'), { width, height });
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
    if (target === 'jpg') {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, width, height);
    }
    if ('bitmap' in source) ctx.drawImage(source.bitmap, 0, 0);
    else ctx.putImageData(source.pixels, 0, 0);
    const blob =
      canvas instanceof HTMLCanvasElement
        ? await new Promise<Blob>((resolve, reject) =>
            canvas.toBlob((b) => (b ? resolve(b) : reject(new Error(translate("Couldn't encode the image.")))), type, 0.92),
          )
        : await canvas.convertToBlob({ type, quality: 0.92 });
    return { name, blob };
  } finally {
    if ('bitmap' in source) source.bitmap.close();
  }
}

/** Copies the addable entries in section order; an entry's failure is reported, never thrown. */
export async function addEntries(entries: readonly AddEntry[], targets: Targets, hooks: AddHooks = {}): Promise<void> {
  const lib = hooks.lib ?? library();
  const onfile = hooks.onfile ?? (() => {});
  const onbytes = hooks.onbytes ?? (() => {});
  const signal = hooks.signal;
  const ordered = entries.filter((e) => e.section).sort((a, b) => orderOf(a) - orderOf(b));
  const moves: AddedMove[] = [];
  for (const e of ordered) {
    if (signal?.aborted) return;
    onfile(e.id, { status: 'adding' });
    const made: string[] = [];
    try {
      const folder = joinPath(targets[e.section!], e.folder);
      let destination: string;
      if (e.kind === 'take') {
        destination = await uniquePath(joinPath(folder, e.name), { folder: true, lib });
        await lib.mkdir(destination);
        made.push(destination);
        const takeFolder = e.sources[0].folder;
        const local: AddedMove[] = [{ from: takeFolder, to: destination }];
        for (const part of e.parts) {
          const to = joinPath(destination, safeName(part.name));
          await copyInSlices(lib, part.file, to, signal, onbytes);
          local.push({ from: `${takeFolder}/${part.name}`, to });
        }
        await copyInSlices(lib, e.file, joinPath(destination, TAKE_FILE), signal, onbytes);
        moves.push(...local);
      } else {
        destination = await uniquePath(joinPath(folder, e.name), { lib });
        if (e.kind === 'document') {
          if (signal?.aborted) throw stopped();
          const text = await (hooks.importDocument ?? simpleDocument)(e.file);
          await lib.mkdir(folder);
          await lib.writeText(destination, text);
          made.push(destination);
          onbytes(e.file.size);
        } else if (e.convert) {
          if (signal?.aborted) throw stopped();
          const { blob } = await (hooks.convertImage ?? convertImage)(e.file);
          await lib.mkdir(folder);
          await lib.writeBlob(destination, blob);
          made.push(destination);
          onbytes(e.file.size);
        } else if (e.kind === 'project') {
          if (signal?.aborted) throw stopped();
          const text = await e.file.text();
          const codec = hooks.projects ?? jsonProjectCodec;
          let project: ReturnType<ProjectCodec['parse']> | null = null;
          try {
            project = codec.parse(text);
          } catch {
            // A project without assets has nothing to point anywhere; it is copied as it is.
          }
          const relinked = project ? await relinkAddedAssets(project, moves, (path) => lib.exists(path)) : false;
          await lib.mkdir(folder);
          made.push(destination);
          await lib.writeText(destination, relinked && project ? codec.serialize(project) : text);
          onbytes(e.file.size);
        } else {
          made.push(destination);
          await copyInSlices(lib, e.file, destination, signal, onbytes);
        }
        for (const s of e.sidecars) {
          made.push(destination + s.suffix);
          await copyInSlices(lib, s.file, destination + s.suffix, signal, onbytes);
        }
        if (e.section === 'video' || e.section === 'audio' || e.section === 'images') {
          moves.push({ from: sourcePath(e.sources[0]), to: destination });
        }
      }
      onfile(e.id, { status: 'added', path: destination });
    } catch (err) {
      for (const path of made.reverse()) {
        if (await lib.exists(path).catch(() => false)) await lib.remove(path).catch(() => {});
      }
      if (signal?.aborted) {
        onfile(e.id, { status: 'failed', error: translate('Stopped.') });
        return;
      }
      onfile(e.id, { status: 'failed', error: err instanceof Error ? err.message : String(err) });
    }
  }
}

/** The name a row shows: the entry's folder components and its name. */
export function rowName(e: AddEntry): string {
  return [...(e.folder ? e.folder.split('/') : []), e.name].join(' › ');
}

const EXTRA_NAMES: Record<string, string> = {
  '.transcript.json': translatable('transcript'),
  '.captions.vtt': translatable('captions'),
  '.caption-check.json': translatable('caption check'),
  '.skipped.json': translatable('parts of the script left out'),
  '.caption-tracks.json': translatable('captions in each language'),
  '.chapters.json': translatable('chapters'),
};


/** The row's second line before any result. */
export function rowDetail(e: AddEntry): string {
  if (!e.section) return e.reason ?? '';
  const parts: string[] = [];
  if (e.kind === 'take') parts.push(translate('A take of {n} files', [e.parts.length + 1]));
  parts.push(e.bytes === 0 ? translate('Empty') : size(e.bytes));
  if (e.kind === 'document') parts.push(translate('A script from {0}', [e.file.name]));
  else if (e.kind !== 'take' && e.name !== e.file.name) parts.push(translate('From {0}', [e.file.name]));
  if (e.sidecars.length) {
    parts.push(translate('with its {extras}', [formatList(e.sidecars.map((s) => translate(EXTRA_NAMES[s.suffix] ?? s.suffix)))]));
  }
  return parts.join(' · ');
}

/** Only absolute paths count: a leading slash, or a drive letter, a colon and a slash. */
export function absolutePaths(paths: readonly unknown[]): string[] {
  return paths.filter((p): p is string => typeof p === 'string' && (p.startsWith('/') || /^[a-z]:[\\/]/i.test(p)));
}

export const isSkippedName = (name: string) => name.startsWith('.') || name === 'Thumbs.db' || name === 'desktop.ini';
