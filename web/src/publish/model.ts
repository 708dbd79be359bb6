// What the Publish view lists and decides: the entries of "What to publish", when its frame is
// narrow, whether the selection still exists, and the state of a file's Library section.
import { baseName, folderTrail, parentPath, PROJECT_SUFFIX } from '../library/paths';
import type { LibraryEntry } from '../library/types';
import type { LibraryItem } from '../library/tree';
import { nameMatches } from '../media/takes/takes';
import type { LinkEntry, SyncedEntry } from '../online/library/model';

export type EntryKind = 'project' | 'video' | 'take' | 'audio' | 'image';

export interface PublishEntry {
  kind: EntryKind;
  path: string;
  name: string;
  /** The folder as people read it. */
  folder: string;
  modifiedMs: number;
  /** For a project's export: the project it came from. */
  project?: string;
}

export interface PublishSections {
  projects: PublishEntry[];
  videos: PublishEntry[];
  sound: PublishEntry[];
  images: PublishEntry[];
}

/** Below this width (in CSS pixels at text size 1) the list and the body take turns. */
export const NARROW_WIDTH = 768;

const projectName = (path: string) => baseName(path).slice(0, -PROJECT_SUFFIX.length);

/** The project a rendered file came from: the one whose name its file name carries. */
export function projectOfRender(path: string, projects: readonly string[]): string | undefined {
  const file = baseName(path);
  // The longest name wins, so "Tour" doesn't claim "Tour (2).mp4" from a project called "Tour (2)".
  return [...projects].sort((a, b) => projectName(b).length - projectName(a).length).find((p) => nameMatches(projectName(p), file));
}

const newestFirst = (a: PublishEntry, b: PublishEntry) => b.modifiedMs - a.modifiedMs || a.name.localeCompare(b.name);

/** The list's sections, newest first, keeping the names that contain `query` (any case). */
export function publishSections(
  from: { projects: readonly LibraryEntry[]; media: readonly LibraryItem[]; renders: readonly LibraryItem[] },
  query = '',
): PublishSections {
  const q = query.trim().toLocaleLowerCase();
  const keep = (e: PublishEntry) => q === '' || e.name.toLocaleLowerCase().includes(q);
  const projectPaths = from.projects.map((p) => p.path);
  const mediaEntry = (i: LibraryItem, project?: string): PublishEntry => ({
    kind: i.kind,
    path: i.path,
    name: i.name,
    folder: folderTrail(parentPath(i.path)),
    modifiedMs: i.modifiedMs ?? 0,
    ...(project ? { project } : {}),
  });
  const projects = from.projects.map(
    (p): PublishEntry => ({ kind: 'project', path: p.path, name: projectName(p.path), folder: folderTrail(parentPath(p.path)), modifiedMs: p.modifiedMs ?? 0 }),
  );
  const renders = from.renders.map((r) => mediaEntry(r, projectOfRender(r.path, projectPaths)));
  const media = from.media.map((i) => mediaEntry(i));
  const section = (list: PublishEntry[]) => list.filter(keep).sort(newestFirst);
  return {
    projects: section(projects),
    videos: section([...media.filter((e) => e.kind === 'video' || e.kind === 'take'), ...renders]),
    sound: section(media.filter((e) => e.kind === 'audio')),
    images: section(media.filter((e) => e.kind === 'image')),
  };
}

export const isEmpty = (s: PublishSections) => s.projects.length + s.videos.length + s.sound.length + s.images.length === 0;

/** Whether the list marks `entry` for the current selection (a project's export marks its project). */
export function isCurrent(entry: PublishEntry, selected: { kind: 'media' | 'project'; path: string; project?: string } | null): boolean {
  if (!selected) return false;
  if (entry.kind === 'project') return selected.kind === 'project' ? selected.path === entry.path : selected.project === entry.path;
  return selected.kind === 'media' && selected.path === entry.path;
}

/**
 * Whether a selected media file is gone: the index is loaded, the file isn't among its items,
 * and the file system doesn't have it either.
 */
export async function selectionGone(path: string, known: { loaded: boolean; paths: readonly string[] }, exists: (path: string) => Promise<boolean>): Promise<boolean> {
  if (!known.loaded || known.paths.includes(path)) return false;
  try {
    return !(await exists(path));
  } catch {
    return false;
  }
}

/** The published item of a file: the synced entry at its path, else its link's (either counts). */
export function publishedId(mine: { synced: readonly SyncedEntry[]; links: readonly LinkEntry[] }, path: string, token: string | null): string | null {
  const synced = mine.synced.find((f) => f.name === path) ?? null;
  const link = token ? (mine.links.find((l) => l.token === token) ?? null) : null;
  return synced?.published ?? link?.published ?? null;
}

export type LibrarySection =
  | { kind: 'no-org' }
  | { kind: 'checking' }
  | { kind: 'failed'; message: string }
  | { kind: 'published'; itemId: string }
  | { kind: 'ready'; synced: SyncedEntry | null; link: LinkEntry | null }
  | { kind: 'not-ready' };

/** What the Library section shows; the first that holds wins. */
export function librarySection(s: {
  orgs: readonly { id: string }[] | null;
  checking: boolean;
  error: string | null;
  mine: { synced: readonly SyncedEntry[]; links: readonly LinkEntry[] } | null;
  path: string;
  token: string | null;
}): LibrarySection {
  if (s.orgs !== null && s.orgs.length === 0) return { kind: 'no-org' };
  if (s.checking || s.orgs === null) return { kind: 'checking' };
  if (s.error !== null) return { kind: 'failed', message: s.error };
  if (!s.mine) return { kind: 'checking' };
  const itemId = publishedId(s.mine, s.path, s.token);
  if (itemId) return { kind: 'published', itemId };
  const synced = s.mine.synced.find((f) => f.name === s.path) ?? null;
  const link = s.token ? (s.mine.links.find((l) => l.token === s.token) ?? null) : null;
  if (synced || link) return { kind: 'ready', synced, link };
  return { kind: 'not-ready' };
}

export interface PickerProject {
  path: string;
  name: string;
  modifiedMs: number;
  /** Its newest exported video. */
  video: { path: string; modifiedMs: number } | null;
}

export interface PickerVideo {
  path: string;
  name: string;
  folder: string;
  modifiedMs: number;
}

const PICKER_LIMIT = 24;

/**
 * What the schedule picker offers: projects with their newest export (a video whose name starts
 * with the project's), then library videos, newest first; at most 24 of each without a search.
 */
export function streamPickerItems(
  from: { projects: readonly LibraryEntry[]; videos: readonly LibraryItem[]; renders: readonly LibraryItem[] },
  query = '',
): { projects: PickerProject[]; videos: PickerVideo[] } {
  const q = query.trim().toLocaleLowerCase();
  const keep = (name: string) => q === '' || name.toLocaleLowerCase().includes(q);
  const limit = <T>(list: T[]) => (q === '' ? list.slice(0, PICKER_LIMIT) : list);
  const byTime = <T extends { modifiedMs: number }>(a: T, b: T) => b.modifiedMs - a.modifiedMs;
  const projects = from.projects
    .map((p): PickerProject => {
      const name = projectName(p.path);
      const made = from.renders
        .filter((r) => r.kind === 'video' && baseName(r.path).startsWith(name))
        .map((r) => ({ path: r.path, modifiedMs: r.modifiedMs ?? 0 }))
        .sort(byTime);
      return { path: p.path, name, modifiedMs: p.modifiedMs ?? 0, video: made[0] ?? null };
    })
    .filter((p) => keep(p.name))
    .sort(byTime);
  const videos = from.videos
    .filter((v) => v.kind === 'video' && keep(v.name))
    .map((v): PickerVideo => ({ path: v.path, name: v.name, folder: folderTrail(parentPath(v.path)), modifiedMs: v.modifiedMs ?? 0 }))
    .sort(byTime);
  return { projects: limit(projects), videos: limit(videos) };
}

export type StreamChoice = 'go-live' | 'schedule' | 'record';

/** What an empty "Upcoming streams" offers on the Overview. */
export function emptyStreamChoices(s: { canGoLive: boolean; inApp: boolean; somethingToStream: boolean }): StreamChoice[] {
  const out: StreamChoice[] = [];
  if (s.canGoLive) out.push('go-live');
  // Scheduling uploads a library file, which only the application can read.
  out.push(s.inApp && s.somethingToStream ? 'schedule' : 'record');
  return out;
}

/** How many issues a project has, and how many of them are errors. */
export function issueCounts(issues: readonly { severity: 'error' | 'warning' }[]): { all: number; errors: number } {
  return { all: issues.length, errors: issues.filter((i) => i.severity === 'error').length };
}
