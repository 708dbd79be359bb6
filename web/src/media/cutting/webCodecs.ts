// Cutting in a browser: the kept ranges are decoded, re-timed and encoded again with the
// page's WebCodecs through the in-page media library. Sound is cut to the sample and mutes
// are applied per sample.
import { translate } from '../../core/i18n';
import { readyAacEncoding, readyVp9Decoding } from '../pageCodecs';
import { NOTHING_LEFT } from './args';
import { muteGain, totalLength, type Range } from './ranges';

type MB = typeof import('mediabunny');

const CONTAINERS: Record<string, string> = {
  mp4: 'mp4',
  m4v: 'mp4',
  m4a: 'mp4',
  mov: 'mov',
  mkv: 'mkv',
  webm: 'webm',
  ogg: 'ogg',
  oga: 'ogg',
  opus: 'ogg',
  wav: 'wav',
  aac: 'adts',
};

function outputFormat(mb: MB, ext: string) {
  switch (CONTAINERS[ext.toLowerCase()]) {
    case 'mp4':
      return new mb.Mp4OutputFormat({ fastStart: 'in-memory' });
    case 'mov':
      return new mb.MovOutputFormat({ fastStart: 'in-memory' });
    case 'mkv':
      return new mb.MkvOutputFormat();
    case 'webm':
      return new mb.WebMOutputFormat();
    case 'ogg':
      return new mb.OggOutputFormat();
    case 'wav':
      return new mb.WavOutputFormat();
    case 'adts':
      return new mb.AdtsOutputFormat();
    default:
      return null;
  }
}

const CODEC_NAMES: Record<string, string> = {
  avc: 'H.264',
  hevc: 'HEVC (H.265)',
  vp8: 'VP8',
  vp9: 'VP9',
  av1: 'AV1',
  prores: 'ProRes',
  aac: 'AAC',
  opus: 'Opus',
  mp3: 'MP3',
  vorbis: 'Vorbis',
  flac: 'FLAC',
  ac3: 'Dolby Digital (AC-3)',
  eac3: 'Dolby Digital Plus (E-AC-3)',
  dts: 'DTS',
};

export const codecName = (codec: string | null | undefined): string | null => (codec ? (CODEC_NAMES[codec] ?? codec.toUpperCase()) : null);

function cantPlay(kind: 'video' | 'audio', codec: string | null | undefined): Error {
  const name = codecName(codec);
  const what = `${kind}${name ? ` (${name})` : ''}`;
  if (codec === 'hevc') {
    return new Error(translate("This browser can't play this file's {what}, so it can't cut it. Cut it in the Quorvel app, or try another browser (Safari and Edge on Windows play HEVC).", [what]));
  }
  return new Error(translate("This browser can't play this file's {what}, so it can't cut it. Cut it in the Quorvel app, or try another browser.", [what]));
}

function stopped(): Error {
  const e = new Error(translate('Stopped'));
  e.name = 'AbortError';
  return e;
}

const preferred = <T extends string>(first: readonly T[], supported: readonly T[]): T[] => [
  ...first.filter((c) => supported.includes(c)),
  ...supported.filter((c) => !first.includes(c)),
];

export interface WebCodecsCutOptions {
  onProgress?: (fraction: number | null) => void;
  signal?: AbortSignal;
  mutes?: readonly Range[];
}

/** The bytes of a new file of the kept ranges of `file`, in the container of `ext`. */
export async function cutWithWebCodecs(file: Blob, ext: string, keep: readonly Range[], options: WebCodecsCutOptions = {}): Promise<Uint8Array> {
  const mb = await import('mediabunny');
  const format = outputFormat(mb, ext);
  if (!format) throw new Error(translate('.{extension} files can\'t be cut here.', [ext.toLowerCase()]));
  if (keep.length === 0) throw new Error(translate(NOTHING_LEFT));
  await Promise.all([readyAacEncoding(), readyVp9Decoding()]);
  const { signal, mutes = [] } = options;
  const input = new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
  const video = await input.getPrimaryVideoTrack().catch(() => null);
  const audio = await input.getPrimaryAudioTrack().catch(() => null);
  if (!video && !audio) throw new Error(translate("There's no video or audio to cut."));
  if (video && !(await video.canDecode())) throw cantPlay('video', video.codec);
  if (audio && !(await audio.canDecode())) throw cantPlay('audio', audio.codec);

  const target = new mb.BufferTarget();
  const output = new mb.Output({ format, target });
  let videoSource: InstanceType<MB['VideoSampleSource']> | null = null;
  let audioSource: InstanceType<MB['AudioSampleSource']> | null = null;
  const extension = ext.toLowerCase();
  if (video && format.getSupportedVideoCodecs().length > 0) {
    const codecs = preferred(['avc', 'vp9', 'vp8', 'av1'], format.getSupportedVideoCodecs());
    const codec = await mb.getFirstEncodableVideoCodec(codecs, { width: video.codedWidth, height: video.codedHeight, bitrate: mb.QUALITY_HIGH });
    if (!codec) {
      throw new Error(
        translate("This browser can't encode video {width} × {height} for a .{extension} file (H.264, VP9, VP8 or AV1). Save it as another kind of file, or cut it in the Quorvel app.", [
          video.codedWidth,
          video.codedHeight,
          extension,
        ]),
      );
    }
    videoSource = new mb.VideoSampleSource({ codec, bitrate: mb.QUALITY_HIGH });
    output.addVideoTrack(videoSource, { rotation: video.rotation });
  }
  if (audio) {
    const channels = audio.numberOfChannels;
    const rate = audio.sampleRate;
    const codecs = preferred(['aac', 'opus'], format.getSupportedAudioCodecs());
    const codec = await mb.getFirstEncodableAudioCodec(codecs, { numberOfChannels: channels, sampleRate: rate, bitrate: mb.QUALITY_HIGH });
    if (!codec) {
      throw new Error(translate("This browser can't encode audio for a .{extension} file. Save it as a new .m4a file, or cut it in the Quorvel app.", [extension]));
    }
    audioSource = new mb.AudioSampleSource({ codec, bitrate: mb.QUALITY_HIGH });
    output.addAudioTrack(audioSource);
  }
  await output.start();

  const length = totalLength(keep);
  let videoAt = 0;
  let audioAt = 0;
  const report = () => options.onProgress?.(Math.min(1, (videoSource ? videoAt : audioAt) / length));
  const check = () => {
    if (signal?.aborted) throw stopped();
  };

  const copyVideo = async () => {
    if (!video || !videoSource) return;
    const sink = new mb.VideoSampleSink(video);
    let offset = 0;
    for (const k of keep) {
      for await (const sample of sink.samples(k.start, k.end)) {
        try {
          check();
          if (sample.timestamp >= k.end) continue;
          const t = Math.max(sample.timestamp, k.start) - k.start + offset;
          sample.setTimestamp(t);
          await videoSource.add(sample);
          videoAt = t;
          report();
        } finally {
          sample.close();
        }
      }
      offset += k.end - k.start;
    }
    videoSource.close();
  };

  const copyAudio = async () => {
    if (!audio || !audioSource) return;
    const sink = new mb.AudioSampleSink(audio);
    let offset = 0;
    for (const k of keep) {
      for await (const sample of sink.samples(k.start, k.end)) {
        try {
          check();
          const rate = sample.sampleRate;
          const from = Math.max(0, Math.round((k.start - sample.timestamp) * rate));
          const to = Math.min(sample.numberOfFrames, Math.round((k.end - sample.timestamp) * rate));
          if (to <= from) continue;
          const channels = sample.numberOfChannels;
          const frames = to - from;
          const data = new Float32Array(frames * channels);
          const plane = new Float32Array(sample.numberOfFrames);
          for (let c = 0; c < channels; c++) {
            sample.copyTo(plane, { planeIndex: c, format: 'f32-planar' });
            const out = data.subarray(c * frames, (c + 1) * frames);
            out.set(plane.subarray(from, to));
            if (mutes.length > 0) {
              for (let i = 0; i < frames; i++) out[i] *= muteGain(mutes, sample.timestamp + (from + i) / rate);
            }
          }
          const t = sample.timestamp + from / rate - k.start + offset;
          const piece = new mb.AudioSample({ data, format: 'f32-planar', numberOfChannels: channels, sampleRate: rate, timestamp: t });
          await audioSource.add(piece);
          piece.close();
          audioAt = t + frames / rate;
          if (!videoSource) report();
        } finally {
          sample.close();
        }
      }
      offset += k.end - k.start;
    }
    audioSource.close();
  };

  try {
    await Promise.all([copyVideo(), copyAudio()]);
    await output.finalize();
  } catch (e) {
    await output.cancel().catch(() => {});
    throw e;
  }
  const bytes = target.buffer;
  if (!bytes || bytes.byteLength === 0) throw new Error(translate('The cut file came out empty.'));
  return new Uint8Array(bytes);
}

/** Whether this browser can encode sound for the container of `ext`. */
export async function canWriteSound(ext: string): Promise<boolean> {
  const mb = await import('mediabunny');
  const format = outputFormat(mb, ext);
  if (!format) return false;
  await readyAacEncoding();
  return (await mb.getFirstEncodableAudioCodec(format.getSupportedAudioCodecs())) !== null;
}

/** The length of a file in seconds, as the in-page media library reads it. */
export async function probeDuration(file: Blob): Promise<number> {
  const mb = await import('mediabunny');
  const input = new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
  return input.computeDuration();
}
