// The script area's pieces for scripts beside the bundle (benchmarks, end-to-end checks).
export { parseScript, blocksToMarkdown } from '../prompter/script';
export { importDocument, pdfPages, loadPdfJs } from './documents';
export { formatDictation } from './dictation';
export { transcriptionHooks, shareHooks } from './scriptPage';
