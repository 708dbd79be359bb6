// The transcription pipeline as other areas use it.
export * from './types';
export * from './pipeline';
export { joinIntoParagraphs, endsSentence } from './paragraphs';
export { TranscriptStore, type RunningTranscription } from './store.svelte';
