// The transcript of recorded speech, as the speech plugin and the in-page engine give it, and
// the progress reports of making one.

export interface TranscriptWord {
  start: number;
  end: number;
  text: string;
  probability: number;
}

export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
  words: TranscriptWord[];
}

export interface Transcript {
  language: string;
  duration: number;
  segments: TranscriptSegment[];
  /** "speech" when the word times were fitted to the detected speech. */
  timing?: 'speech';
}

/** Anything with a time span and a text: transcript segments and caption cues alike. */
export interface TimedText {
  start: number;
  end: number;
  text: string;
}

export type TranscriptStep = 'decoding' | 'downloading model' | 'transcribing' | 'captioning' | 'checking';

export interface TranscriptProgress {
  step: TranscriptStep;
  /** 0 to 1, or null when there is no measure. */
  fraction: number | null;
  /** With "downloading model", when the size is known. */
  totalBytes?: number;
}

export interface TranscribeOptions {
  signal?: AbortSignal;
  onProgress?: (progress: TranscriptProgress) => void;
}
