// A media file's sound as 16 kHz mono samples, decoded in the page and resampled chunk by chunk.
import { ALL_FORMATS, AudioSampleSink, BlobSource, Input } from 'mediabunny';
import { SampleChunks, SincResampler } from './resampler';

export const NO_SOUND = 'This file has no sound to transcribe.';
export const CANT_DECODE = "This browser can't decode this file's audio.";

export async function decodeToMono16k(file: Blob, onFraction: (fraction: number) => void): Promise<Float32Array> {
  const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  try {
    const track = await input.getPrimaryAudioTrack();
    if (!track) throw new Error(NO_SOUND);
    if (!(await track.canDecode())) throw new Error(CANT_DECODE);
    const duration = await track.computeDuration().catch(() => 0);
    const out = new SampleChunks();
    let resampler: SincResampler | null = null;
    let planes = new Float32Array(0);
    let mono = new Float32Array(0);
    for await (const sample of new AudioSampleSink(track).samples()) {
      try {
        resampler ??= new SincResampler(sample.sampleRate);
        const frames = sample.numberOfFrames;
        const channels = sample.numberOfChannels;
        if (planes.length < frames) planes = new Float32Array(frames);
        if (mono.length < frames) mono = new Float32Array(frames);
        mono.fill(0, 0, frames);
        for (let c = 0; c < channels; c++) {
          sample.copyTo(planes, { planeIndex: c, format: 'f32-planar' });
          for (let f = 0; f < frames; f++) mono[f] += planes[f] / channels;
        }
        out.add(resampler.push(mono.slice(0, frames)));
        if (duration > 0) onFraction(Math.min(1, (sample.timestamp + sample.duration) / duration));
      } finally {
        sample.close();
      }
    }
    if (resampler) out.add(resampler.finish());
    return out.join();
  } finally {
    input.dispose();
  }
}
