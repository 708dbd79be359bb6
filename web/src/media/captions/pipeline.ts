// The captioning pipeline of a library file: captions drafted from its transcript (or from
// a script aligned to it), saved beside it and, in the app, embedded in the file; the check
// against the speech; the warning before publishing.
import { translatable, translate } from '../../core/i18n';
import { diskPath, library, type LibraryBackend } from '../../library/backend';
import { extension, mediaKindOf } from '../../library/paths';
import { hasAppTarget } from '../../shell/platform';
import { runFfmpegSidecar } from '../ffmpeg';
import { replaceListed } from '../finalize';
import { parseStreams } from '../cutting/probe';
import { alignScript, scriptSide, WRONG_SCRIPT_FIT } from './align';
import { buildCues, cuesFingerprint, languageCode3, type CaptionWord } from './cues';
import {
  CAPTIONS_SUFFIX,
  readCaptions,
  readCheckRecord,
  readTranscript,
  writeCaptions,
  writeCheckRecord,
  writeSkipped,
  type CheckRecord,
  type ScriptPlace,
  type Transcript,
} from './sidecars';
import { allWords, checkAgainstSpeech, uncoveredSpeech } from './speechCheck';
import { parseVtt, type Cue } from './vtt';

export const NO_SPEECH = translatable('No speech was found to caption.');
export const NO_CAPTIONS_TRACK = translatable("This format can't hold a captions track.");

export type CaptionStep = 'extracting' | 'decoding' | 'downloading model' | 'transcribing' | 'captioning' | 'checking';
export interface CaptionOptions {
  signal?: AbortSignal;
  onProgress?: (step: CaptionStep, fraction: number | null) => void;
  lib?: LibraryBackend;
}

/** Where transcripts come from: file transcription sets this when it loads. */
export const captionHooks = {
  transcribe: async (_path: string, _options: CaptionOptions): Promise<Transcript> => {
    throw new Error(translate('This recording has no transcript yet.'));
  },
  refresh: async (): Promise<void> => {},
};

/** The codec of an embedded captions stream for a container, or null when it holds none. */
export function captionCodecFor(ext: string): 'mov_text' | 'webvtt' | null {
  const e = ext.toLowerCase();
  if (e === 'mp4' || e === 'm4v' || e === 'mov') return 'mov_text';
  if (e === 'webm' || e === 'mkv') return 'webvtt';
  return null;
}

export function embedArgs(video: string, captions: string, output: string, codec: 'mov_text' | 'webvtt', language: string, ext: string): string[] {
  return [
    '-hide_banner', '-v', 'error', '-y',
    '-i', video,
    '-i', captions,
    '-map', '0:v?', '-map', '0:a?', '-map', '1:0',
    '-c', 'copy', '-c:s', codec,
    '-metadata:s:s:0', `language=${languageCode3(language)}`,
    '-metadata:s:s:0', 'title=Captions',
    '-disposition:s:0', 'default',
    ...(ext.toLowerCase() === 'mp4' ? ['-movflags', '+faststart'] : []),
    output,
  ];
}

/** Puts the sidecar captions into the file as its one subtitle stream, in place. */
export async function embedCaptions(path: string, language: string, lib: LibraryBackend = library()): Promise<void> {
  const codec = captionCodecFor(extension(path));
  if (!codec) throw new Error(translate(NO_CAPTIONS_TRACK));
  const captions = await diskPath(path + CAPTIONS_SUFFIX, lib);
  await replaceListed(
    path,
    async (input, output) => {
      const run = await runFfmpegSidecar(embedArgs(input, captions, output, codec, language, extension(path)));
      if (run.code !== 0) throw new Error(run.stderr.trim() || translate("FFmpeg couldn't add the captions."));
    },
    lib,
  );
}

/** The file's first subtitle stream as cues, or null when it has none (desktop only). */
export async function readEmbeddedCaptions(path: string, lib: LibraryBackend = library()): Promise<Cue[] | null> {
  if (!hasAppTarget() || !captionCodecFor(extension(path))) return null;
  const disk = await diskPath(path, lib);
  const probe = await runFfmpegSidecar(['-hide_banner', '-i', disk]);
  if (!parseStreams(probe.stderr).subtitles) return null;
  const run = await runFfmpegSidecar(['-hide_banner', '-v', 'error', '-i', disk, '-map', '0:s:0', '-f', 'webvtt', '-']);
  if (run.code !== 0) return null;
  return parseVtt(run.stdout);
}

export async function mediaSeconds(path: string, lib: LibraryBackend = library()): Promise<number | null> {
  const run = await runFfmpegSidecar(['-hide_banner', '-i', await diskPath(path, lib)]).catch(() => null);
  return run ? parseStreams(run.stderr).duration : null;
}

async function transcriptOf(path: string, options: CaptionOptions): Promise<Transcript> {
  return (await readTranscript(path, options.lib ?? library())) ?? captionHooks.transcribe(path, options);
}

export interface Draft {
  cues: Cue[];
  unspoken: number;
  skipped: ScriptPlace[];
  unscripted: number;
  wrongScript: boolean;
}

export async function draftCaptions(path: string, scriptPath: string | null, options: CaptionOptions = {}): Promise<Draft> {
  const lib = options.lib ?? library();
  const transcript = await transcriptOf(path, options);
  options.onProgress?.('captioning', null);
  let words: CaptionWord[];
  let draft: Omit<Draft, 'cues'> = { unspoken: 0, skipped: [], unscripted: 0, wrongScript: false };
  if (scriptPath) {
    const a = alignScript(scriptSide(await lib.readText(scriptPath), scriptPath), transcript);
    words = a.words;
    draft = { unspoken: a.unspoken, skipped: a.places, unscripted: a.unscripted, wrongScript: a.fit !== null && a.fit < WRONG_SCRIPT_FIT };
  } else {
    words = allWords(transcript).map((w) => ({ start: w.start, end: w.end, text: w.text, source: 'transcript' as const }));
  }
  const cues = buildCues(words);
  if (cues.length === 0) throw new Error(translate(NO_SPEECH));
  return { cues, ...draft };
}

/** Saves the captions beside the file and, where the container holds them, inside it. */
export async function applyCaptions(path: string, cues: readonly Cue[], options: CaptionOptions & { language?: string } = {}): Promise<boolean> {
  const lib = options.lib ?? library();
  await writeCaptions(path, cues, lib);
  let embedded = false;
  if (hasAppTarget() && mediaKindOf(path) === 'video' && captionCodecFor(extension(path))) {
    const language = options.language ?? (await readTranscript(path, lib))?.language ?? '';
    try {
      await embedCaptions(path, language, lib);
      embedded = true;
    } catch (e) {
      // The sidecar is saved; the file stays as it was.
      console.warn(`Couldn't embed the captions in ${path}.`, e);
    }
  }
  await captionHooks.refresh();
  return embedded;
}

export async function captionRecording(path: string, scriptPath: string | null, options: CaptionOptions = {}): Promise<Draft & { embedded: boolean }> {
  const draft = await draftCaptions(path, scriptPath, options);
  const embedded = await applyCaptions(path, draft.cues, options);
  await writeSkipped(path, draft.skipped, options.lib ?? library());
  return { ...draft, embedded };
}

/** A video's own subtitle stream saved as its sidecar when it has none yet. */
export { adoptEmbeddedCaptions } from '../audioOut';

export async function captionsToEdit(path: string, lib: LibraryBackend = library()): Promise<Cue[] | null> {
  return (await readCaptions(path, lib)) ?? (await readEmbeddedCaptions(path, lib).catch(() => null));
}

export interface CheckResult {
  captions: 'app' | 'embedded' | 'none';
  cues: Cue[];
  record: CheckRecord;
  speechSeconds: number;
}

export async function checkCaptions(path: string, options: CaptionOptions = {}): Promise<CheckResult> {
  const lib = options.lib ?? library();
  const own = await readCaptions(path, lib);
  const embedded = own ? null : await readEmbeddedCaptions(path, lib).catch(() => null);
  const captions = own ? 'app' : embedded ? 'embedded' : 'none';
  const cues = own ?? embedded ?? [];
  const transcript = await transcriptOf(path, options);
  options.onProgress?.('checking', null);
  const { flags, speechSeconds } = checkAgainstSpeech(cues, transcript);
  const record: CheckRecord = { version: 1, at: Date.now(), captions: cuesFingerprint(cues), ...(captions === 'embedded' ? { embedded: true as const } : {}), flags };
  await writeCheckRecord(path, record, lib);
  return { captions, cues, record, speechSeconds };
}

export interface WrapUpWarning {
  text: string;
  unchecked: boolean;
}

/** What to say before a video or recording is published without captions for all its speech. */
export async function wrapUpWarning(path: string, includeEmbedded = true, lib: LibraryBackend = library()): Promise<WrapUpWarning | null> {
  const kind = mediaKindOf(path);
  if (kind !== 'video' && kind !== 'audio') return null;
  const audio = kind === 'audio';
  const cues = (await readCaptions(path, lib)) ?? (includeEmbedded ? await readEmbeddedCaptions(path, lib).catch(() => null) : null);
  const transcript = await readTranscript(path, lib);
  if (!cues || cues.length === 0) {
    if (transcript && allWords(transcript).length === 0) return null;
    if (!transcript) {
      const record = await readCheckRecord(path, lib);
      if (record?.embedded && record.flags.length === 0) return null;
      if (!record) {
        return {
          unchecked: true,
          text: audio
            ? translate("This recording has no transcript, and it hasn't been checked for speech. If anything is said in it, people who are deaf or hard of hearing will miss it. Choose Check transcript to find out.")
            : translate("This video has no captions, and it hasn't been checked for speech. If anything is said in it, people who are deaf or hard of hearing, or watching without sound, will miss it. Choose Check captions to find out."),
        };
      }
    }
    return {
      unchecked: false,
      text: audio
        ? translate("This recording has no transcript, so people who are deaf or hard of hearing will miss what's said. To make one, use Transcript under the recording.")
        : translate("This video has no captions, so people who are deaf or hard of hearing, or watching without sound, will miss what's said. To add them, use Captions under the video."),
    };
  }
  if (!transcript) return null;
  const { parts } = uncoveredSpeech(cues, allWords(transcript));
  if (parts.length === 0) return null;
  const seconds = Math.round(parts.reduce((n, p) => n + p.end - p.start, 0));
  let text: string;
  if (parts.length === 1) {
    text = audio
      ? translate('1 stretch of speech ({s} s) is missing from the transcript. Transcript › Check transcript shows where.', [seconds])
      : translate('1 stretch of speech ({s} s) is missing from the captions. Captions › Check captions shows where.', [seconds]);
  } else {
    text = audio
      ? translate('{n} stretches of speech ({s} s in all) are missing from the transcript. Transcript › Check transcript shows where.', [parts.length, seconds])
      : translate('{n} stretches of speech ({s} s in all) are missing from the captions. Captions › Check captions shows where.', [parts.length, seconds]);
  }
  return { text, unchecked: false };
}
