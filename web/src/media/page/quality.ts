// The Quality tool: what a conversion asks of FFmpeg, and the three ways of keeping it — over
// the file, over it after an "(original)" copy, or as a new "(<h>p).mp4" beside it.
import { translate } from '../../core/i18n';
import { diskPath, library, uniquePath } from '../../library/backend';
import { baseName, extension, joinPath, parentPath, SIDECAR_SUFFIXES, stem, validName } from '../../library/paths';
import type { LibraryBackend } from '../../library/types';
import { replaceInPlace } from '../finalize';
import { transcodeVideoToMp4, type Mp4Options } from '../encoders';
import type { RunOptions } from '../ffmpeg';
import { cutHooks } from '../cutting/cut';
import { bitrates, type Quality } from './facts';

export interface QualitySource {
  width: number;
  height: number;
  fps: number | null;
}

export interface QualityChoice {
  height: number;
  fps: number;
  quality: Quality;
}

/** Conversion options: the bitrates, and a size or rate only when below the source's. */
export function qualityOptions(source: QualitySource, choice: QualityChoice): Mp4Options {
  const b = bitrates(source, choice.height, choice.fps, choice.quality);
  const options: Mp4Options = { videoKbps: b.videoKbps, audioKbps: b.audioKbps };
  if (choice.height < source.height) options.height = choice.height;
  if (source.fps !== null && choice.fps < source.fps - 0.5) options.fps = choice.fps;
  return options;
}

export const canSaveQualityOver = (path: string): boolean => ['mp4', 'm4v', 'mov'].includes(extension(path).toLowerCase());

/** The file's sidecars but its share link, which no longer matches a changed file. */
const copied = SIDECAR_SUFFIXES.filter((s) => s !== '.link.json');

async function copySidecars(from: string, to: string, lib: LibraryBackend): Promise<void> {
  for (const s of copied) {
    if (await lib.exists(from + s).catch(() => false)) await lib.writeBlob(to + s, await lib.readBlob(from + s));
  }
}

export interface QualityRun extends RunOptions {
  lib?: LibraryBackend;
}

/** Converts in place; the share link goes, since it no longer matches. */
export async function saveQualityOver(path: string, source: QualitySource, choice: QualityChoice, run: QualityRun = {}): Promise<string> {
  const { lib = library(), ...ffmpeg } = run;
  await replaceInPlace(path, (input, output) => transcodeVideoToMp4(input, output, { ...qualityOptions(source, choice), ...ffmpeg }), lib);
  if (await lib.exists(path + '.link.json').catch(() => false)) await lib.remove(path + '.link.json');
  const b = bitrates(source, choice.height, choice.fps, choice.quality);
  await cutHooks.mediaChanged(path, { duration: run.durationSecs ?? 0, width: choice.height < source.height ? b.width : source.width, height: Math.min(choice.height, source.height) });
  return path;
}

/** "<name> (original).<ext>" with the sidecars, then the file itself converted. Answers the copy. */
export async function keepOriginal(path: string, lib: LibraryBackend = library()): Promise<string> {
  const ext = extension(path);
  const to = await uniquePath(joinPath(parentPath(path), `${stem(baseName(path))} (original)${ext ? `.${ext}` : ''}`), { lib });
  await lib.writeBlob(to, await lib.readBlob(path));
  await copySidecars(path, to, lib);
  return to;
}

/** A new "<name> (<h>p).mp4" beside the source with its sidecars; the source stays. */
export async function saveQualityAs(path: string, source: QualitySource, choice: QualityChoice, run: QualityRun = {}): Promise<string> {
  const { lib = library(), ...ffmpeg } = run;
  const name = validName(`${stem(baseName(path))} (${choice.height}p)`);
  const to = await uniquePath(joinPath(parentPath(path), `${name}.mp4`), { lib });
  try {
    await transcodeVideoToMp4(await diskPath(path, lib), await diskPath(to, lib), { ...qualityOptions(source, choice), ...ffmpeg });
  } catch (e) {
    if (await lib.exists(to).catch(() => false)) await lib.remove(to).catch(() => {});
    throw e;
  }
  await copySidecars(path, to, lib);
  return to;
}
