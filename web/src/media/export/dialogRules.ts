// The export dialog's rules that need no page: when the caption warning comes first, its
// title and buttons, and the notes a browser shows.
import { translate, translatable } from '../../core/i18n';
import { EXPORTED_FOLDER, extension, isAtOrBelow, mediaKindOf } from '../../library/paths';
import type { ExportAction } from './exportActions';
import { exportFormats, type ExportFormat } from './exportFile';

/** Actions that hand the file to people, so that missing captions are worth a word first. */
const WARNED_KINDS: ReadonlySet<ExportAction['kind']> = new Set(['link', 'save', 'photos', 'share', 'post', 'live', 'schedule', 'download']);

/**
 * Whether the caption warning comes before this action: once per file while the page stays
 * open, never for rendered projects or when there is nothing to warn about.
 */
export function warnsBefore(path: string, kind: ExportAction['kind'], warning: { text: string } | null, warned: ReadonlySet<string>): boolean {
  return warning !== null && WARNED_KINDS.has(kind) && !warned.has(path) && !isAtOrBelow(path, EXPORTED_FOLDER);
}

export interface WarningDialog {
  title: string;
  text: string;
  check: string | null;
}

/** The warning dialog for a file: "Check captions" (or "Check transcript") only when never checked. */
export function warningDialog(path: string, warning: { text: string; unchecked: boolean }): WarningDialog {
  const audio = mediaKindOf(path) === 'audio';
  return {
    title: translate(audio ? 'No transcript?' : 'Missing captions?'),
    text: warning.text,
    check: warning.unchecked ? translate(audio ? 'Check transcript' : 'Check captions') : null,
  };
}

/** Where a phone saved the file, in words. */
export function gallerySaved(location: string | null): string {
  return translate('Saved to {location}.', [location && location.trim() !== '' ? location : translate('your gallery')]);
}

const joinedOr = (items: string[]): string =>
  items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')}${translate(' or ')}${items.at(-1)}`;

export const NOTE_WEB_COPY = translatable('Download saves the original {ext}. Post to… converts it to MP4 first, which takes a while.');
export const NOTE_NO_WEB_COPY = translatable('Converting to MP4 needs the desktop or mobile app. The browser downloads the original {ext}.');

/** A browser's notes for a file: what Download and Post do, and what the desktop app adds. */
export function browserNotes(path: string, o: { canCopy: boolean; hasCaptions: boolean; canTranscribe: boolean }): { notes: string[]; more: string[] } {
  const kind = mediaKindOf(path);
  const ext = extension(path).toUpperCase();
  const notes: string[] = [];
  if (kind === 'video' && extension(path) !== 'mp4') notes.push(translate(o.canCopy ? NOTE_WEB_COPY : NOTE_NO_WEB_COPY, [ext]));
  const more: string[] = [];
  const desktop = exportFormats(path, 'desktop').map((f: ExportFormat) => (f === 'original' ? ext : f.toUpperCase()));
  if (desktop.length > 1) more.push(translate('Save it as {formats}', [joinedOr(desktop)]));
  if (kind === 'video' && !o.hasCaptions && !o.canTranscribe) more.push(translate('Make captions and save them as {extensions}', [joinedOr(['.vtt', '.srt'])]));
  return { notes, more };
}
