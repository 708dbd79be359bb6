// What the script page computes and the library it saves into, kept out of the component.
import type { Component } from 'svelte';
import { translate } from '../core/i18n';
import { library } from '../library/backend';
import { libraryStore } from '../library/store.svelte';
import { prompterSettings, updatePrompterSettings } from '../prompter/prompterSettings.svelte';
import { blockText, parseScript, saveScript, scriptCut, type ScriptBlock, type ScriptSaveTarget } from '../prompter/script';
import { canTranscribeHere } from '../shell/platform';

/** Saving through the library store: renames carry sidecars, writes raise the library change. */
export const librarySaveTarget: ScriptSaveTarget = {
  exists: (path) => library().exists(path),
  rename: async (from, to) => {
    await libraryStore.rename(from, to.slice(to.lastIndexOf('/') + 1));
  },
  write: (path, text) => libraryStore.writeText(path, text),
  prompterScriptPath: () => prompterSettings.scriptPath,
  setPrompterScriptPath: (path) => updatePrompterSettings({ scriptPath: path }),
};

/** Writes a script's blocks into the library; answers the path written (".txt" may become ".md"). */
export function saveScriptToLibrary(path: string, blocks: readonly ScriptBlock[]): Promise<string> {
  return saveScript(path, blocks, librarySaveTarget);
}

/**
 * A script file read a part at a time: its first screens at once, the rest as the editor asks for
 * it, so a long script opens without waiting for all of it to be read.
 */
export class ScriptParts {
  /** The blocks of the first part. */
  readonly first: ScriptBlock[];
  private readonly text: string;
  private at: number;
  private readonly parts: ScriptBlock[][] = [];
  private given = 0;
  private whole: ScriptBlock[] | null = null;

  constructor(
    text: string,
    private readonly path: string,
    firstChars = 10_000,
    private readonly partChars = 60_000,
  ) {
    this.text = text.replace(/\r\n?/g, '\n');
    this.at = scriptCut(this.text, firstChars);
    this.first = parseScript(this.text.slice(0, this.at), path);
    if (this.at >= this.text.length) this.whole = this.first;
  }

  /** True once every part has been read. */
  get done(): boolean {
    return this.at >= this.text.length;
  }

  /** The blocks of the next part not given yet; null once all are given. */
  next(): ScriptBlock[] | null {
    if (this.given === this.parts.length && !this.read()) return null;
    return this.parts[this.given++]!;
  }

  /** Every block of the script, reading what is left. */
  all(): ScriptBlock[] {
    while (this.read());
    return (this.whole ??= this.first.concat(...this.parts));
  }

  private read(): boolean {
    if (this.done) return false;
    const start = this.at;
    this.at = scriptCut(this.text, start + this.partChars, start);
    this.parts.push(parseScript(this.text.slice(start, this.at), this.path));
    return true;
  }
}

/** The last component of the path without ".txt" or ".md". */
export function scriptTitle(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.(txt|md)$/i, '');
}

// A word is a run of non-space characters holding a letter or a digit; an ordered item's number
// counts as one, a bullet doesn't.
const WORD = /\S*[\p{L}\p{N}]\S*/gu;

/** Counted block by block: a long script isn't joined into one text first. */
export function wordCount(blocks: readonly ScriptBlock[]): number {
  let words = 0;
  for (const block of blocks) {
    const text = block.type === 'ordered' ? `${block.n}. ${blockText(block)}` : blockText(block);
    words += text.match(WORD)?.length ?? 0;
  }
  return words;
}

/** "No words yet", or the words and the minutes it takes to read them aloud at 150 a minute. */
export function scriptMeta(blocks: readonly ScriptBlock[]): string {
  const words = wordCount(blocks);
  if (words === 0) return translate('No words yet');
  const minutes = Math.max(1, Math.round(words / 150));
  return words === 1
    ? translate('{words} word · about {minutes} min to read aloud', [String(words), String(minutes)])
    : translate('{words} words · about {minutes} min to read aloud', [words.toLocaleString(), String(minutes)]);
}

export interface TranscriptionProgress {
  step: 'decoding' | 'downloading model' | 'transcribing' | 'captioning' | 'checking';
  fraction: number | null;
  totalBytes?: number;
}

export interface TranscribeOptions {
  signal: AbortSignal;
  onprogress: (progress: TranscriptionProgress) => void;
}

/**
 * Where audio becomes text: filled in by the speech side when it is built. A missing entry
 * makes its Add-menu action say that it needs on-device transcription.
 */
export const transcriptionHooks: {
  /** A file the user picked (a path on the desktop, a file in a browser) -> its transcript's text. */
  fromFile?: (file: string | File, options: TranscribeOptions) => Promise<string>;
  /** A recording in the library -> its transcript's text. */
  fromRecording?: (path: string, options: TranscribeOptions) => Promise<string>;
} = {};

// The transcription pipeline, loaded when first used, where this runtime can transcribe.
if (canTranscribeHere()) {
  const pipeline = () => import('../speech/transcripts/pipeline');
  transcriptionHooks.fromFile = async (file, { signal, onprogress }) => (await pipeline()).textFromMedia(file, { signal, onProgress: onprogress });
  transcriptionHooks.fromRecording = async (path, { signal, onprogress }) =>
    (await pipeline()).scriptTextFromRecording(path, { signal, onProgress: onprogress });
}

/** Sharing a script for comments: set when share links exist; the action is hidden until then. */
export const shareHooks: {
  open?: (script: { path: string; title: string; text: string }) => Promise<void>;
  /** The header's comments control for the open script; `document` changes with each load. */
  comments?: Component<{ path: string; document: number; selectQuote: (quote: string, hint: number) => boolean }>;
} = {};

export function progressLabel(p: TranscriptionProgress): string {
  switch (p.step) {
    case 'decoding':
      return translate('Reading the audio');
    case 'downloading model':
      return p.totalBytes
        ? translate('Downloading the speech model, {size} MB (once)', [String(Math.round(p.totalBytes / 1_000_000))])
        : translate('Downloading the speech model (once)');
    case 'transcribing':
      return translate('Transcribing');
    default:
      return translate('Working');
  }
}

export const AUDIO_EXTENSIONS = ['mp3', 'm4a', 'wav', 'aac', 'ogg', 'oga', 'opus', 'flac', 'aiff', 'aif', 'mp4', 'mov', 'm4v', 'webm', 'mkv'];
