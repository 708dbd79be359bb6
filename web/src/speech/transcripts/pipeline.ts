// Recorded speech into transcripts and scripts. Inside the desktop app FFmpeg converts the
// media into a scratch file that the speech plugin transcribes; in a browser the in-page
// whisper engine does both. A library recording's transcript is kept beside it as a sidecar.
import { translate, translatable } from '../../core/i18n';
import { Channel, invoke } from '../../host';
import { runFfmpegSidecar } from '../../media/ffmpeg';
import { library, diskPath, type LibraryBackend } from '../../library/backend';
import { libraryStore } from '../../library/store.svelte';
import { SCRIPTS, baseName } from '../../library/paths';
import { inApp } from '../../shell/platform';
import { blocksToMarkdown, plainTextToBlocks } from '../../prompter/script';
import { readCaptions } from '../../media/captions/sidecars';
import { captionHooks } from '../../media/captions/pipeline';
import { joinIntoParagraphs } from './paragraphs';
import type { TimedText, Transcript, TranscribeOptions, TranscriptProgress, TranscriptStep } from './types';

export const TRANSCRIPT_SUFFIX = '.transcript.json';
export const FILLERS_SUFFIX = '.fillers.json';

export const NO_SOUND = translatable('This file has no sound to transcribe.');
const NO_SPEECH_IN_FILE = translatable('No speech was found in this file.');
const NO_SPEECH_IN_RECORDING = translatable('No speech was found in this recording.');

export interface FileOptions extends TranscribeOptions {
  keepFillers?: boolean;
}

export interface ScriptOptions extends TranscribeOptions {
  name?: string;
}

/** The FFmpeg arguments that turn any media file into raw 32-bit float, 16 kHz mono samples. */
export function scratchConversionArgs(input: string, scratch: string): string[] {
  return ['-hide_banner', '-v', 'error', '-y', '-i', input, '-vn', '-af', 'aresample=async=1:first_pts=0', '-ac', '1', '-ar', '16000', '-c:a', 'pcm_f32le', '-f', 'f32le', scratch];
}

type PluginMessage = { type: 'progress'; percent: number } | { type: 'modelProgress'; downloadedBytes: number; totalBytes: number };

/** A message of the speech plugin's transcription channel as a progress report. */
export function pluginProgress(msg: PluginMessage): TranscriptProgress {
  if (msg.type === 'progress') return { step: 'transcribing', fraction: msg.percent / 100 };
  const total = Number(msg.totalBytes) || 0;
  return total !== 0
    ? { step: 'downloading model', fraction: msg.downloadedBytes / total, totalBytes: total }
    : { step: 'downloading model', fraction: null };
}

/** Converts a media file on disk into a new transcription scratch file (desktop app). */
export async function convertForTranscription(path: string, options: TranscribeOptions = {}): Promise<string> {
  const { signal, onProgress } = options;
  const scratch = await invoke<string>('plugin:speech|transcription_scratch_path');
  // FFmpeg runs quietly ("-v error") and may report no time at all: say what is happening first.
  onProgress?.({ step: 'decoding', fraction: null });
  const run = await runFfmpegSidecar(scratchConversionArgs(path, scratch), {
    signal,
    onProgress: (fraction) => onProgress?.({ step: 'decoding', fraction }),
  });
  if (run.code !== 0) {
    if (run.stderr.includes('does not contain any stream')) throw new Error(translate(NO_SOUND));
    throw new Error(translate("Couldn't read the audio: {output}", [run.stderr.trim()]));
  }
  return scratch;
}

/** Has the speech plugin transcribe a scratch file, which it consumes; an abort cancels it. */
export async function transcribeScratch(scratch: string, options: FileOptions = {}): Promise<Transcript> {
  const { signal, onProgress } = options;
  const channel = new Channel<PluginMessage>((msg) => onProgress?.(pluginProgress(msg)));
  const cancel = () => void invoke('plugin:speech|cancel_transcription').catch(() => {});
  signal?.addEventListener('abort', cancel);
  try {
    onProgress?.({ step: 'transcribing', fraction: 0 });
    return await invoke<Transcript>('plugin:speech|transcribe_file', {
      path: scratch,
      language: null,
      keepFillers: options.keepFillers === true,
      onEvent: channel,
    });
  } finally {
    signal?.removeEventListener('abort', cancel);
    channel.close();
  }
}

/** Transcribes a media file on disk (desktop app): FFmpeg, then the speech plugin. */
export async function transcribeFile(path: string, options: FileOptions = {}): Promise<Transcript> {
  return transcribeScratch(await convertForTranscription(path, options), options);
}

/** Transcribes a media blob in the page (browser). */
export async function transcribeBlob(blob: Blob, options: TranscribeOptions = {}): Promise<Transcript> {
  const { transcribeInBrowser } = await import('../whisper/inPage');
  return transcribeInBrowser(blob, options);
}

/** A sidecar's transcript; null when it is missing, unreadable, not JSON or JSON null. */
export async function readTranscriptSidecar(path: string, lib: LibraryBackend = library()): Promise<Transcript | null> {
  try {
    if (!(await lib.exists(path))) return null;
    const value = JSON.parse(await lib.readText(path));
    return value ?? null;
  } catch {
    return null;
  }
}

// The backend writes through a temporary file and a rename, so a failed write never leaves a
// half-written sidecar beside the recording.
async function writeSidecar(path: string, transcript: Transcript, lib: LibraryBackend): Promise<void> {
  await lib.writeText(path, JSON.stringify(transcript));
}

/** Transcribes a library recording and keeps the result in its ".transcript.json". */
export async function transcribeRecording(path: string, options: TranscribeOptions = {}, lib: LibraryBackend = library()): Promise<Transcript> {
  const transcript = inApp()
    ? await transcribeFile(await diskPath(path, lib), options)
    : await transcribeBlob(await lib.readBlob(path), options);
  await writeSidecar(path + TRANSCRIPT_SUFFIX, transcript, lib);
  return transcript;
}

/** Transcribes a recording with its filler words and keeps the result in ".fillers.json". */
export async function transcribeKeepingFillers(path: string, options: TranscribeOptions = {}, lib: LibraryBackend = library()): Promise<Transcript> {
  if (!inApp()) throw new Error(translate('Only the desktop and phone apps can listen for filler words.'));
  const transcript = await transcribeFile(await diskPath(path, lib), { ...options, keepFillers: true });
  await writeSidecar(path + FILLERS_SUFFIX, transcript, lib);
  return transcript;
}

/** The recording's kept transcript, or a new one (which is then kept). */
export async function savedOrNewTranscript(path: string, options: TranscribeOptions = {}, lib: LibraryBackend = library()): Promise<Transcript> {
  return (await readTranscriptSidecar(path + TRANSCRIPT_SUFFIX, lib)) ?? transcribeRecording(path, options, lib);
}

/** The recording's captions when it has any, else its transcript's segments. */
export async function timedTextOfRecording(path: string, options: TranscribeOptions = {}, lib: LibraryBackend = library()): Promise<TimedText[]> {
  const cues = await readCaptions(path, lib).catch(() => null);
  if (cues && cues.length > 0) return cues;
  return (await savedOrNewTranscript(path, options, lib)).segments;
}

function nonEmpty(text: string, message: string): string {
  if (text === '') throw new Error(translate(message));
  return text;
}

export async function scriptTextFromFile(path: string, options: TranscribeOptions = {}): Promise<string> {
  return nonEmpty(joinIntoParagraphs((await transcribeFile(path, options)).segments), NO_SPEECH_IN_FILE);
}

export async function scriptTextFromBlob(blob: Blob, options: TranscribeOptions = {}): Promise<string> {
  return nonEmpty(joinIntoParagraphs((await transcribeBlob(blob, options)).segments), NO_SPEECH_IN_FILE);
}

export async function scriptTextFromRecording(path: string, options: TranscribeOptions = {}, lib: LibraryBackend = library()): Promise<string> {
  return nonEmpty(joinIntoParagraphs(await timedTextOfRecording(path, options, lib)), NO_SPEECH_IN_RECORDING);
}

/** A picked file as the script page has it: a path on disk (desktop) or the file itself. */
export type PickedMedia = string | Blob;

/**
 * The script page's "Text from audio" and "Text from media": the picked file's speech as
 * paragraphs of script text, with the same progress reports and cancellation as the rest.
 */
export function textFromMedia(file: PickedMedia, options: TranscribeOptions = {}): Promise<string> {
  return typeof file === 'string' ? scriptTextFromFile(file, options) : scriptTextFromBlob(file, options);
}

/** Saves the recording's speech as a Markdown script in "Scripts"; answers the saved path. */
export async function scriptFromRecording(path: string, options: ScriptOptions = {}, lib: LibraryBackend = library()): Promise<string> {
  const text = await scriptTextFromRecording(path, options, lib);
  const markdown = blocksToMarkdown(plainTextToBlocks(text));
  const file = baseName(path);
  const dot = file.lastIndexOf('.');
  const name = options.name?.trim() || (dot > 0 ? file.slice(0, dot) : file);
  return libraryStore.saveBlob(SCRIPTS, `${name}.md`, new Blob([markdown], { type: 'text/markdown' }));
}

export const stepLabels: Record<TranscriptStep, string> = {
  decoding: translatable('Reading the audio…'),
  'downloading model': translatable('Downloading the speech model (once)…'),
  transcribing: translatable('Transcribing…'),
  captioning: translatable('Transcribing…'),
  checking: translatable('Transcribing…'),
};

/** The line a screen shows for a progress report. */
export function progressLabel(progress: TranscriptProgress): string {
  if (progress.step === 'downloading model' && progress.totalBytes) {
    return translate('Downloading the speech model, {size} MB (once)…', [String(Math.round(progress.totalBytes / 1_000_000))]);
  }
  return translate(stepLabels[progress.step]);
}

// Captions of a recording without a transcript get one made here, kept beside the recording.
captionHooks.transcribe = (path, { signal, onProgress, lib }) =>
  transcribeRecording(path, { signal, onProgress: onProgress && ((p) => onProgress(p.step, p.fraction)) }, lib);
