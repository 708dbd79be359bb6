// Copies of library files made for handing out: MP4 and M4A conversions kept in "Exports".
// Each copy has a hidden record of the file it was made from beside it, so that two sources
// sharing a stem ("a.webm" and "a.mov", or two "intro.webm" in different folders) never share
// a copy; a copy is reused while it is newer than its source and the source's chapters.
import { translate, translatable } from '../../core/i18n';
import { diskPath, library, type LibraryBackend } from '../../library/backend';
import { baseName, EXPORTS, extension, fileTypeOf, joinPath, parentPath, stem } from '../../library/paths';
import { stat } from '../../host/plugins/fs';
import { exportRecordingToMp4 } from '../../host/plugins/media';
import { transcodeAudioToM4a, transcodeVideoToMp4 } from '../encoders';
import { chapterMetadata, CHAPTERS_SUFFIX, readChapters } from '../tools/chapters';

export type ExportFormat = 'original' | 'mp4' | 'm4a';
export type Runtime = 'desktop' | 'mobile' | 'web';

export const FORMAT_LABELS: Readonly<Record<ExportFormat, string>> = {
  original: translatable('Original'),
  mp4: translatable('MP4 (H.264/AAC)'),
  m4a: translatable('M4A (AAC)'),
};

/** The formats a file can be handed out in here, the preferred first. */
export function exportFormats(path: string, runtime: Runtime): ExportFormat[] {
  const type = fileTypeOf(path);
  const ext = extension(path);
  if (type === 'video') return ext === 'mp4' || runtime === 'web' ? ['original'] : ['mp4', 'original'];
  if (type === 'audio') return ext === 'm4a' || runtime !== 'desktop' ? ['original'] : ['m4a', 'original'];
  return ['original'];
}

/** The hidden record beside a copy: the library path of its source. */
export const sourceRecordOf = (copy: string): string => joinPath(parentPath(copy), `.${baseName(copy)}.source`);

/** The modification time of a library file (hidden ones too), or null when it can't be read. */
async function modifiedMs(path: string, lib: LibraryBackend): Promise<number | null> {
  if (!lib.absolutePath || !(await lib.exists(path).catch(() => false))) return null;
  const info = await stat(await lib.absolutePath(path)).catch(() => null);
  return typeof info?.mtime === 'number' ? info.mtime : null;
}

async function recordedSource(copy: string, lib: LibraryBackend): Promise<string | null> {
  try {
    return (await lib.readText(sourceRecordOf(copy))).trim();
  } catch {
    return null;
  }
}

/** True when the copy exists and is not older than the source nor the source's chapters. */
export async function copyIsCurrent(source: string, copy: string, lib: LibraryBackend = library()): Promise<boolean> {
  const made = await modifiedMs(copy, lib);
  if (made === null) return false;
  const from = await modifiedMs(source, lib);
  if (from === null || made < from) return false;
  const chapters = await modifiedMs(source + CHAPTERS_SUFFIX, lib);
  return chapters === null || made >= chapters;
}

/**
 * Where the copy of `source` in `ext` lives: the first of "Exports/<stem>.<ext>",
 * "Exports/<stem> (2).<ext>", … that is free or was made from this source.
 */
export async function copyPathFor(source: string, ext: 'mp4' | 'm4a', lib: LibraryBackend = library()): Promise<{ path: string; ours: boolean }> {
  const base = stem(source);
  for (let n = 1; ; n++) {
    const path = joinPath(EXPORTS, n === 1 ? `${base}.${ext}` : `${base} (${n}).${ext}`);
    if (!(await lib.exists(path).catch(() => false))) return { path, ours: false };
    if ((await recordedSource(path, lib)) === source) return { path, ours: true };
  }
}

export interface ExportOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number | null) => void;
  runtime?: Runtime;
  lib?: LibraryBackend;
}

export const CANT_CONVERT = translatable("Can't convert to {format} here.");

/** The library path of the file to hand out: the file itself, or its current copy in `format`. */
export async function exportAs(path: string, format: ExportFormat, options: ExportOptions = {}): Promise<string> {
  if (format === 'original') return path;
  const lib = options.lib ?? library();
  const runtime = options.runtime ?? 'desktop';
  const ok = (format === 'mp4' && (runtime === 'desktop' || runtime === 'mobile')) || (format === 'm4a' && runtime === 'desktop');
  if (!ok) throw new Error(translate(CANT_CONVERT, [translate(FORMAT_LABELS[format])]));

  const { path: copy, ours } = await copyPathFor(path, format, lib);
  if (ours && (await copyIsCurrent(path, copy, lib))) return copy;

  await lib.mkdir(EXPORTS);
  // The copy is written under a hidden name and takes its place only when whole, so a failed
  // or cancelled conversion leaves nothing half-written under the copy's name.
  const partial = joinPath(EXPORTS, `.${baseName(copy)}.part.${format}`);
  const chaptersFile = joinPath(EXPORTS, `.${stem(copy)}.chapters.txt`);
  let wroteChapters = false;
  try {
    if (runtime === 'mobile') {
      await exportRecordingToMp4(`library/${path}`, `library/${partial}`);
    } else {
      const input = await diskPath(path, lib);
      const output = await diskPath(partial, lib);
      const run = { signal: options.signal, onProgress: options.onProgress };
      if (format === 'mp4') {
        const chapters = await readChapters(path, lib);
        const meta = chapters ? chapterMetadata(chapters.chapters, chapters.duration) : null;
        if (meta !== null) {
          await lib.writeText(chaptersFile, meta);
          wroteChapters = true;
        }
        await transcodeVideoToMp4(input, output, { ...run, ...(meta !== null ? { chapters: await diskPath(chaptersFile, lib) } : {}) });
      } else {
        await transcodeAudioToM4a(input, output, run);
      }
    }
    await lib.writeText(sourceRecordOf(copy), path);
    await lib.rename(partial, copy);
    return copy;
  } catch (e) {
    if (await lib.exists(partial).catch(() => false)) await lib.remove(partial).catch(() => {});
    throw e;
  } finally {
    if (wroteChapters) await lib.remove(chaptersFile).catch(() => {});
  }
}
