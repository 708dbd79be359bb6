// Previews made with the browser's own decoders through the in-page media library: peaks from
// every decoded block of the primary sound track, and the thumbnail sheet drawn from frames at
// the tile times (run in a worker, see thumbsWorker.ts).
import { ALL_FORMATS, AudioBufferSink, BlobSource, CanvasSink, Input } from 'mediabunny';
import { translate } from '../../core/i18n';
import { COLUMNS, PeakCollectorFloat, TILE_HEIGHT, thumbnailLayout } from './layout';
import type { ThumbSheet } from './store.svelte';

const inputOf = (file: Blob) => new Input({ formats: ALL_FORMATS, source: new BlobSource(file) });

/** Peak bytes, empty when the file has no sound track. */
export async function peaksWithWebCodecs(file: Blob): Promise<Uint8Array> {
  const input = inputOf(file);
  const track = await input.getPrimaryAudioTrack();
  if (!track) return new Uint8Array(0);
  if (!(await track.canDecode())) throw new Error(translate("This browser can't decode this file's audio."));
  const collector = new PeakCollectorFloat();
  for await (const { buffer, timestamp } of new AudioBufferSink(track).buffers()) {
    for (let ch = 0; ch < buffer.numberOfChannels; ch++) collector.push(buffer.getChannelData(ch), buffer.sampleRate, timestamp);
  }
  return collector.finish();
}

/** Tile width for a picture of this display size: even, at least 2. */
export const tileWidth = (displayWidth: number, displayHeight: number): number =>
  Math.max(2, Math.round((TILE_HEIGHT * displayWidth) / Math.max(1, displayHeight) / 2) * 2);

/** The sheet of tiles in reading order; a frame that can't be had leaves its tile black. */
export async function thumbsWithWebCodecs(file: Blob, durationUs?: number): Promise<{ image: Blob | null; thumbs: ThumbSheet['thumbs'] }> {
  const input = inputOf(file);
  const track = await input.getPrimaryVideoTrack();
  const seconds = durationUs ?? Math.round((await input.computeDuration()) * 1e6);
  const layout = thumbnailLayout(seconds);
  const none = { interval: layout.interval, count: 0, columns: COLUMNS, rows: layout.rows };
  if (!track) return { image: null, thumbs: none };
  if (!(await track.canDecode())) throw new Error(translate("This browser can't decode this file's video."));
  const w = tileWidth(track.displayWidth, track.displayHeight);
  const sheet = new OffscreenCanvas(w * COLUMNS, TILE_HEIGHT * layout.rows);
  const g = sheet.getContext('2d')!;
  g.fillStyle = '#000';
  g.fillRect(0, 0, sheet.width, sheet.height);
  const first = await track.getFirstTimestamp();
  const times = Array.from({ length: layout.count }, (_, k) => first + (layout.interval / 2 + k * layout.interval) / 1e6);
  const sink = new CanvasSink(track, { width: w, height: TILE_HEIGHT, fit: 'fill', poolSize: 1 });
  let k = 0;
  let count = 0;
  for await (const frame of sink.canvasesAtTimestamps(times)) {
    if (frame) {
      g.drawImage(frame.canvas, (k % COLUMNS) * w, Math.floor(k / COLUMNS) * TILE_HEIGHT);
      count = k + 1;
    }
    k++;
  }
  const thumbs = { ...none, count };
  return { image: count > 0 ? await sheet.convertToBlob({ type: 'image/jpeg', quality: 0.75 }) : null, thumbs };
}
