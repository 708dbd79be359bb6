// The project export: its plan, its job, and both renderers.
export { bakePlan, type Plan, type Piece, type ScenePiece, type CardPiece, type SoundtrackSpan } from './plan';
export { ExportJob, exportJob, CANCELLED } from './exportJob.svelte';
export type { RenderOptions, RenderProgress, RenderResult, OutputSize, RenderMedia, SectionOptions, SoundtrackPicture } from './types';
export { renderProject, renderSection, mediaForRender, exportCaptions, chapterMarks, chapterMetadata, outputSize, exportFileName, errorText } from './desktop';
export { browserSupport, forceCodecFacts, renderProjectInBrowser, renderSectionInBrowser, copySoundInBrowser, exportRefusals, findMediaInBrowser, frameCount, frameTime } from './browser';
export { sceneSectionJob, cardSectionJob, joinJob, soundtrackPictures, concatList, textTrackList, sceneSoundSpans, type Job, type SectionContext } from './graph';
export { videoKbpsFor } from '../../media/encoders';
export { thumbnailLayout, thumbnailArgs, thumbnailCount, peaksArgs, hasNoAudio } from '../../media/previews/layout';
