// Library paths, the folder tree, kinds by extension, sidecars, hidden names and the name rules.
// A library path is relative to the library root: components joined by "/", no leading or
// trailing separator, the empty text for the root.
import { translate } from '../core/i18n';

export const ROOT_NAME = 'library';
export const RECORDINGS = 'Recordings';
export const VIDEO_FOLDER = 'Recordings/Video';
export const EXPORTED_FOLDER = 'Recordings/Video/Exported';
export const AUDIO_FOLDER = 'Recordings/Audio';
export const IMAGES_FOLDER = 'Recordings/Images';
export const SCRIPTS = 'Scripts';
export const PROJECTS = 'Projects';
export const TRASH = 'Trash';
export const EXPORTS = 'Exports';
export const SYNC_FILE = '.sync.json';
export const PROJECT_SUFFIX = '.project.json';
export const TAKE_FILE = 'take.json';
export const FINALIZING_MARK = '.finalizing';
export const WORK_MARK = '.work';

/** Sidecar suffixes, appended to a file's whole name, in their fixed order. */
export const SIDECAR_SUFFIXES = [
  '.transcript.json',
  '.fillers.json',
  '.captions.vtt',
  '.caption-check.json',
  '.skipped.json',
  '.caption-tracks.json',
  '.chapters.json',
  '.link.json',
  '.layers.zip',
] as const;

export type SectionKey = 'video' | 'audio' | 'images';
export type MediaKind = 'video' | 'audio' | 'image';
export type FileType = 'video' | 'audio' | 'text' | 'other';

/** Kind folders by section, in the order every enumeration of sections uses. */
export const kindFolders: ReadonlyMap<SectionKey, string> = new Map<SectionKey, string>([
  ['video', VIDEO_FOLDER],
  ['audio', AUDIO_FOLDER],
  ['images', IMAGES_FOLDER],
]);

export const SECTION_KEYS: readonly SectionKey[] = [...kindFolders.keys()];

export const sectionNames: Readonly<Record<SectionKey, string>> = {
  video: translate('Video'),
  audio: translate('Audio'),
  images: translate('Images'),
};

const videoExtensions = new Set(['webm', 'mp4', 'mov', 'm4v', 'mkv']);
const audioExtensions = new Set(['m4a', 'ogg', 'oga', 'opus', 'wav', 'mp3', 'aac']);
const imageExtensions = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif']);
const textExtensions = new Set(['txt', 'md']);

// --- Path operations ---

export function joinPath(...parts: string[]): string {
  const out: string[] = [];
  for (const part of parts) {
    for (const c of part.split('/')) if (c !== '' && c !== '.') out.push(c);
  }
  return out.join('/');
}

export function parentPath(path: string): string {
  const parts = joinPath(path).split('/');
  parts.pop();
  return parts.join('/');
}

export function baseName(path: string): string {
  const parts = joinPath(path).split('/');
  return parts[parts.length - 1] ?? '';
}

export function extension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** The base name without "." and its extension; a name without one ("a.", ".env") stays whole. */
export function stem(path: string): string {
  const name = baseName(path);
  const ext = extension(name);
  return ext === '' ? name : name.slice(0, name.length - ext.length - 1);
}

/** A new name for a file that keeps the old one's extension unless the new one already has it. */
export function keepExtension(oldName: string, newName: string): string {
  const ext = extension(oldName);
  const name = newName.trim();
  if (ext !== '' && extension(name) !== ext) return `${name}.${ext}`;
  return name;
}

/** True when `path` equals `folder` or lies below it (both normalised). */
export function isAtOrBelow(path: string, folder: string): boolean {
  const p = joinPath(path);
  const f = joinPath(folder);
  if (f === '') return true;
  return p === f || p.startsWith(`${f}/`);
}

/** A library path normalised and checked: a ".." component would leave the library. */
export function checkedPath(path: string): string {
  const p = joinPath(path);
  if (p.split('/').includes('..')) throw new Error(translate('That path leaves the library.'));
  return p;
}

// --- Kinds ---

export function fileTypeOf(path: string): FileType {
  const ext = extension(path);
  if (videoExtensions.has(ext)) return 'video';
  if (audioExtensions.has(ext)) return 'audio';
  if (textExtensions.has(ext)) return 'text';
  return 'other';
}

export function isImagePath(path: string): boolean {
  return imageExtensions.has(extension(path));
}

export function isProjectPath(path: string): boolean {
  return baseName(path).endsWith(PROJECT_SUFFIX);
}

export function mediaKindOf(path: string): MediaKind | null {
  if (isImagePath(path)) return 'image';
  const t = fileTypeOf(path);
  return t === 'video' || t === 'audio' ? t : null;
}

// --- Kind folders ---

export function isSectionKey(key: unknown): key is SectionKey {
  return typeof key === 'string' && kindFolders.has(key as SectionKey);
}

export function kindFolderOf(path: string): SectionKey | null {
  const p = joinPath(path);
  for (const [key, folder] of kindFolders) if (isAtOrBelow(p, folder)) return key;
  return null;
}

export function mediaSubPath(path: string): string | null {
  const p = joinPath(path);
  const key = kindFolderOf(p);
  const folder = key ? kindFolders.get(key)! : isAtOrBelow(p, RECORDINGS) ? RECORDINGS : null;
  if (folder === null) return null;
  return p === folder ? '' : p.slice(folder.length + 1);
}

/** The section of an item kind: audio and image have their own, everything else (video, take) is video. */
export function sectionForKind(kind: string): SectionKey {
  if (kind === 'audio') return 'audio';
  if (kind === 'image') return 'images';
  return 'video';
}

export function folderForKind(kind: string, path: string): string {
  return joinPath(kindFolders.get(sectionForKind(kind))!, mediaSubPath(path) ?? '');
}

export function isInExported(path: string): boolean {
  return joinPath(path).startsWith(`${EXPORTED_FOLDER}/`);
}

/** A folder's path for people: its section's name, then the rest, parts joined by " › ". */
export function folderTrail(path: string): string {
  const p = joinPath(path);
  const key = kindFolderOf(p);
  let trail: string;
  if (key) trail = joinPath(sectionNames[key], mediaSubPath(p)!);
  else if (isAtOrBelow(p, RECORDINGS)) trail = joinPath(translate('Media'), mediaSubPath(p)!);
  else trail = p;
  return trail.split('/').join(' › ');
}

// --- Hidden names ---

export function isHiddenName(name: string): boolean {
  return (
    name.startsWith('.') ||
    name.endsWith('.crswap') ||
    name.includes(`${FINALIZING_MARK}.`) ||
    name.endsWith(WORK_MARK) ||
    SIDECAR_SUFFIXES.some((s) => name.endsWith(s))
  );
}

export function isHiddenEntry(folder: string, name: string): boolean {
  return isHiddenName(name) || (name === TRASH && joinPath(folder) === '');
}

// --- Name rules ---

const forbidden = ['/', '\\', ':', '*', '?', '"', '<', '>', '|'];

/** Null when the name is acceptable (the caller goes on with it trimmed), else the message. */
export function validateName(name: string): string | null {
  const n = name.trim();
  if (n === '') return translate("Name can't be empty.");
  if (n === '.' || n === '..') return translate('That name is reserved.');
  if (forbidden.some((c) => n.includes(c))) return translate("Names can't contain {characters}", [forbidden.join(' ')]);
  if (n.startsWith('.')) return translate("Names can't start with a dot.");
  return null;
}

/** Throws the `validateName` message; answers the trimmed name. */
export function validName(name: string): string {
  const problem = validateName(name);
  if (problem !== null) throw new Error(problem);
  return name.trim();
}
