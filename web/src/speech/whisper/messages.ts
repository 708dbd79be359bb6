// What the page and the whisper worker say to each other.
import type { Transcript } from '../transcripts/types';
import type { WhisperModel } from './model';

export type LiveEvent =
  | { type: 'model'; loaded: number; total: number }
  | { type: 'listening' }
  | { type: 'partial'; text: string }
  | { type: 'final'; text: string }
  | { type: 'pass'; ms: number; seconds: number }
  | { type: 'error'; message: string }
  | { type: 'stopped' };

export type ToWorker =
  | { type: 'listen'; id: number; model: WhisperModel; language: string }
  | { type: 'audio'; id: number; samples: Float32Array; rate: number }
  | { type: 'stop'; id: number }
  | { type: 'transcribe'; file: Blob; model: WhisperModel; language: string | null };

export type FromWorker =
  | { type: 'live'; id: number; event: LiveEvent }
  | { type: 'decoding'; fraction: number }
  | { type: 'model'; loaded: number; total: number }
  | { type: 'progress'; fraction: number }
  | { type: 'done'; transcript: Transcript }
  | { type: 'error'; message: string };
