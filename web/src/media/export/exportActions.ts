// The export dialog's choices for a file, grouped as the dialog shows them, and what the
// desktop does for "save", "share", "reveal" and "post".
import { translate, translatable } from '../../core/i18n';
import { diskPath, library, type LibraryBackend } from '../../library/backend';
import { baseName, extension, mediaKindOf, parentPath, joinPath, stem } from '../../library/paths';
import { invoke } from '../../host';
import { copyFile } from '../../host/plugins/fs';
import { revealInFolder as hostReveal, share, type ShareAnchor } from '../../host/plugins/media';
import { unavailableText, type Platform } from '../availability';
import { CAPTIONS_SUFFIX } from '../captions/sidecars';
import { readChapters } from '../tools/chapters';
import { exportAs, exportFormats, type ExportFormat, type ExportOptions, type Runtime } from './exportFile';
import { sitesFor, type PostSite } from './sites';
import { youtubeChapterText } from './youtubeChapters';

export type ExportAction =
  | { kind: 'copy-link' | 'link' | 'share' | 'reveal' | 'photos' | 'download' | 'live' | 'schedule' }
  | { kind: 'save'; format: ExportFormat }
  | { kind: 'post'; target: string }
  | { kind: 'captions'; format: 'vtt' | 'srt'; language?: string | null };

export interface ExportOption {
  id: string;
  label: string;
  action: ExportAction;
  available: boolean;
  note?: string;
}

export interface ExportGroup {
  id: 'link' | 'save' | 'post' | 'live' | 'captions';
  name: string;
  options: ExportOption[];
}

export interface ActionContext {
  hasCaptions: boolean;
  android?: boolean;
  canStream?: boolean;
  shareMenu: boolean;
  post?: boolean;
  link?: string | null;
  /** Where the page runs, for the feature texts. */
  here: Platform;
}

const upper = (f: ExportFormat) => f.toUpperCase();

/** The dialog's groups of actions for a file, in the order shown. */
export function exportActions(path: string, runtime: Runtime, c: ActionContext): ExportGroup[] {
  const kind = mediaKindOf(path);
  const groups: ExportGroup[] = [];
  if (kind === 'video' || kind === 'audio') {
    const options: ExportOption[] = [];
    if (c.link) options.push({ id: 'copy-link', label: translate('Copy link'), action: { kind: 'copy-link' }, available: true });
    options.push({ id: 'link', label: translate(c.link ? 'Share a new link…' : 'Share link…'), action: { kind: 'link' }, available: true });
    groups.push({ id: 'link', name: translate('Link'), options });
  }

  const save: ExportOption[] = [];
  if (runtime === 'web') {
    save.push({ id: 'download', label: translate('Download'), action: { kind: 'download' }, available: true });
    if (c.shareMenu) save.push({ id: 'share', label: translate('Share…'), action: { kind: 'share' }, available: true });
  } else if (runtime === 'desktop') {
    const formats = exportFormats(path, runtime);
    for (const format of formats) {
      const label =
        format === 'original'
          ? translate(formats.length > 1 ? 'Save the original…' : 'Save to a folder…')
          : translate('Save as {format}…', [upper(format)]);
      save.push({ id: `save-${format}`, label, action: { kind: 'save', format }, available: true });
    }
    if (c.shareMenu) save.push({ id: 'share', label: translate('Share…'), action: { kind: 'share' }, available: true });
    else {
      save.push({ id: 'share', label: translate('Share…'), action: { kind: 'share' }, available: false, note: unavailableText('shareMenu', c.here) });
      save.push({ id: 'reveal', label: translate('Show in folder…'), action: { kind: 'reveal' }, available: true });
    }
  } else {
    if (kind === 'video') save.push({ id: 'photos', label: translate(c.android ? 'Save to Gallery' : 'Save to Photos'), action: { kind: 'photos' }, available: true });
    save.push({ id: 'share', label: translate('Share…'), action: { kind: 'share' }, available: true });
  }
  groups.push({ id: 'save', name: translate('Save'), options: save });

  if (kind !== null && runtime !== 'mobile' && (c.post ?? runtime === 'desktop')) {
    groups.push({
      id: 'post',
      name: translate('Post to'),
      options: sitesFor(kind).map((s) => ({ id: `post-${s.id}`, label: s.name, action: { kind: 'post', target: s.id }, available: true })),
    });
  }
  if (kind === 'video' && c.canStream) {
    groups.push({
      id: 'live',
      name: translate('Live'),
      options: [
        { id: 'live', label: translate('Go live'), action: { kind: 'live' }, available: true },
        { id: 'schedule', label: translate('Schedule…'), action: { kind: 'schedule' }, available: true },
      ],
    });
  }
  if (kind === 'video' && (c.hasCaptions || runtime !== 'web')) {
    groups.push({
      id: 'captions',
      name: translate('Captions'),
      options: (['vtt', 'srt'] as const).map((format) => ({
        id: `captions-${format}`,
        label: captionLabel(runtime, format),
        action: { kind: 'captions', format },
        available: c.hasCaptions,
        ...(c.hasCaptions ? {} : { note: translate('None yet') }),
      })),
    });
  }
  return groups;
}

export function captionLabel(runtime: Runtime, format: 'vtt' | 'srt'): string {
  if (runtime === 'web') return translate('Download .{format}', [format]);
  return translate(runtime === 'mobile' ? 'Share as .{format}…' : 'Save as .{format}…', [format]);
}

/** The host's save dialog for a copy of a library file; answers the chosen path or null. */
export async function saveAs(path: string, lib: LibraryBackend = library()): Promise<string | null> {
  const name = baseName(path);
  const ext = extension(path);
  const chosen = await invoke<string | null>('plugin:dialog|save', {
    options: { defaultPath: name, filters: ext === '' ? [] : [{ name: ext.toUpperCase(), extensions: [ext] }] },
  });
  if (!chosen) return null;
  await copyFile(await diskPath(path, lib), chosen);
  return chosen;
}

/** Shows a library file in the file manager. */
export async function revealInFolder(path: string, lib: LibraryBackend = library()): Promise<void> {
  await hostReveal(await diskPath(path, lib));
}

/** The host's share sheet for a library file; on Linux the host refuses with its sentence. */
export function shareFile(path: string, anchor: Element | null): Promise<boolean> {
  const r = anchor?.getBoundingClientRect();
  const rect: ShareAnchor | null = r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
  return share(`library/${path}`, baseName(path), rect);
}

export const CAPTIONS_BESIDE = translatable(
  'The captions are saved next to the video ({name}). In YouTube Studio, add them under Subtitles › Upload file.',
);

export interface PostPreparation {
  site: PostSite;
  /** The library path handed to the site. */
  file: string;
  /** The text for the clipboard (chapter description or title), and which it is. */
  clipboard: { text: string; kind: 'description' | 'title'; problem: string | null } | null;
  notes: string[];
}

/**
 * Readies a file for a site: converted to MP4 when that is offered for a video, the captions
 * beside it for YouTube, and the chapter description (or the title) for the clipboard.
 */
export async function preparePost(path: string, siteId: string, chosen: ExportFormat, options: ExportOptions = {}): Promise<PostPreparation> {
  const lib = options.lib ?? library();
  const kind = mediaKindOf(path);
  const site = kind ? sitesFor(kind).find((s) => s.id === siteId) : undefined;
  if (!site || !kind) throw new Error(translate("This file can't be posted there."));
  const formats = exportFormats(path, options.runtime ?? 'desktop');
  const format: ExportFormat = kind === 'video' ? (formats.includes('mp4') ? 'mp4' : chosen) : 'original';
  const file = await exportAs(path, format, options);
  const notes = [translate(site.hints[kind]!)];
  let clipboard: PostPreparation['clipboard'] = null;
  if (site.takesCaptions) {
    if (await lib.exists(path + CAPTIONS_SUFFIX).catch(() => false)) {
      const beside = joinPath(parentPath(file), `${stem(file)}.vtt`);
      await lib.writeText(beside, await lib.readText(path + CAPTIONS_SUFFIX));
      notes.push(translate(CAPTIONS_BESIDE, [baseName(beside)]));
    }
    clipboard = await descriptionFor(path, lib);
  }
  return { site, file, clipboard, notes };
}

/** What goes to the clipboard for a site that takes a description: the chapters, or the title. */
export async function descriptionFor(path: string, lib: LibraryBackend): Promise<NonNullable<PostPreparation['clipboard']>> {
  const chapters = await readChapters(path, lib);
  const title = chapters?.title || stem(path);
  const made = youtubeChapterText(chapters, title);
  return made.text !== null ? { text: made.text, kind: 'description', problem: null } : { text: title, kind: 'title', problem: made.problem };
}

/** The note on what went to the clipboard, given whether the copy worked. */
export function clipboardNote(c: NonNullable<PostPreparation['clipboard']>, copied: boolean): string {
  if (c.kind === 'description') {
    return translate(copied
      ? "A description with chapters is copied. Paste it into YouTube's Description box."
      : "Couldn't copy the description. Copy it from below and paste it into YouTube's Description box.");
  }
  const first = translate(copied
    ? "The title is copied. Paste it into YouTube's Title box."
    : "Couldn't copy the title. Copy it from below and paste it into YouTube's Title box.");
  return `${first} ${translate('No chapters: {problem}', [c.problem ?? ''])}`;
}
