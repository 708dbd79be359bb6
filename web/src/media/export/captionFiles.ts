// Caption files to download or save: one per caption track, else the captions sidecar.
import { library, type LibraryBackend } from '../../library/backend';
import { stem } from '../../library/paths';
import { translatable } from '../../core/i18n';
import { vttToSrt } from '../captions/vtt';
import { CAPTIONS_SUFFIX, readCaptionTracks } from '../captions/sidecars';

export type CaptionFormat = 'vtt' | 'srt';

export interface DownloadTrack {
  language: string | null;
  label: string;
}

/** The caption tracks of a file, or the one sidecar as "Captions"; none when it has neither. */
export async function captionTracksForDownload(path: string, lib: LibraryBackend = library()): Promise<DownloadTrack[]> {
  const tracks = await readCaptionTracks(path, lib);
  if (tracks.length > 0) return tracks.map((t) => ({ language: t.language, label: t.label }));
  if (await lib.exists(path + CAPTIONS_SUFFIX).catch(() => false)) return [{ language: null, label: translatable('Captions') }];
  return [];
}

// The language goes into a file name: only letters, digits and hyphens of it are kept.
const languagePart = (language: string) => language.replace(/[^A-Za-z0-9-]/g, '');

/** The file of one track (or the sidecar) in `format`, named "<stem>[.<language>].<ext>". */
export async function captionFileFor(
  path: string,
  format: CaptionFormat,
  language: string | null,
  lib: LibraryBackend = library(),
): Promise<{ name: string; text: string } | null> {
  const tracks = await readCaptionTracks(path, lib);
  let vtt: string | null = null;
  if (tracks.length > 0) vtt = (language === null ? tracks[0] : tracks.find((t) => t.language === language))?.vtt ?? null;
  else vtt = await lib.readText(path + CAPTIONS_SUFFIX).catch(() => null);
  if (vtt === null) return null;
  const lang = tracks.length > 1 && language !== null ? languagePart(language) : '';
  const name = `${stem(path)}${lang === '' ? '' : `.${lang}`}.${format}`;
  return { name, text: format === 'srt' ? vttToSrt(vtt) : vtt };
}
