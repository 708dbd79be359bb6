// What outside checks (the host's benchmarks) reach of the desktop previews.
export { desktopPeaks, desktopPreviewHooks, PCM_BLOCK } from './desktop';
export { peaksArgs } from './layout';
export { hostFs } from '../../library/hostFs';
