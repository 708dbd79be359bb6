// What scripts beside the bundle (page tests, benchmarks) reach of takes.
export { takeArrangement } from './layouts';
export { readTakeFile, parseTakeFile } from './takeFile';
export { combineTake, canCombine } from './combine';
export { combineWithWebCodecs } from './combineWeb';
export { hideTakeNames, takeFileNames, keepTwoFiles, discardTake, unhideTake } from './takes';

/** Duration and tracks of a media file as the in-page media library reads it. */
export async function mediaFacts(bytes: Uint8Array): Promise<{
  duration: number;
  video: { codec: string | null; width: number; height: number; start: number; end: number } | null;
  audio: { codec: string | null } | null;
}> {
  const mb = await import('mediabunny');
  const input = new mb.Input({ formats: mb.ALL_FORMATS, source: new mb.BufferSource(bytes) });
  try {
    const video = await input.getPrimaryVideoTrack();
    const audio = await input.getPrimaryAudioTrack();
    return {
      duration: await input.computeDuration(),
      video: video
        ? { codec: video.codec, width: video.displayWidth, height: video.displayHeight, start: await video.getFirstTimestamp(), end: await video.computeDuration() }
        : null,
      audio: audio ? { codec: audio.codec } : null,
    };
  } finally {
    input.dispose();
  }
}
