// The two codec pieces the in-page media library needs from the browser: an AAC encoder whose
// packets are moved back by the encoder's priming delay (measured once per configuration),
// and a VP9 decoder that fills in a level the stream left at "00".
import { translate } from '../core/i18n';

// --- Pure parts ---

const AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

/** The two-byte AudioSpecificConfig of an AAC codec text; null for a rate outside the table. */
export function audioSpecificConfig(codec: string, sampleRate: number, channels: number): Uint8Array | null {
  const index = AAC_RATES.indexOf(sampleRate);
  if (index < 0) return null;
  const last = Number(codec.slice(codec.lastIndexOf('.') + 1));
  const type = Number.isInteger(last) && last > 0 && last < 32 ? last : 2;
  return new Uint8Array([(type << 3) | (index >> 1), ((index & 1) << 7) | ((channels & 15) << 3)]);
}

/** A description the muxer can use: the given one, unless missing or naming no object type. */
export function aacDescription(given: Uint8Array | null | undefined, codec: string, rate: number, channels: number) {
  if (given && given.byteLength > 0 && given[0] >> 3 !== 0) return given;
  return audioSpecificConfig(codec, rate, channels) ?? given ?? new Uint8Array(0);
}

/** Where the test click of the priming measurement sits, in frames. */
export const clickAt = (rate: number) => Math.round(rate / 10);

/** Frames the encoder put before the sound, from the decoded test click; 0 when unclear. */
export function primingDelay(decoded: Float32Array, rate: number): number {
  let peak = 0;
  let at = -1;
  for (let i = 0; i < decoded.length; i++) {
    const v = Math.abs(decoded[i]);
    if (v > peak) {
      peak = v;
      at = i;
    }
  }
  const delay = at - clickAt(rate);
  return peak < 0.1 || delay < 0 || delay > rate / 5 ? 0 : delay;
}

/** A time moved back by the delay and put on the sample grid. */
export function onSampleGrid(seconds: number, delayFrames: number, rate: number): number {
  return Math.round((seconds - delayFrames / rate) * rate) / rate;
}

const VP9_LEVELS: readonly [number, string][] = [
  [36_864, '10'],
  [73_728, '11'],
  [122_880, '20'],
  [245_760, '21'],
  [552_960, '30'],
  [983_040, '31'],
  [2_228_224, '40'],
  [8_912_896, '50'],
  [35_651_584, '60'],
];

const levelless = /^vp09\.\d{2}\.00\./;

export const vp9NeedsLevel = (codec: string): boolean => levelless.test(codec);

/** The codec text with level "00" replaced by the smallest level that holds the picture. */
export function vp9WithLevel(codec: string, width: number, height: number): string {
  if (!vp9NeedsLevel(codec)) return codec;
  const level = VP9_LEVELS.find(([limit]) => limit >= width * height)?.[1] ?? '62';
  return `${codec.slice(0, 8)}${level}${codec.slice(10)}`;
}

// --- Registration with the media library ---

type MediaBunny = typeof import('mediabunny');

const hasGlobal = (name: string) => typeof (globalThis as Record<string, unknown>)[name] === 'function';

let vp9Ready: Promise<void> | null = null;

/** Registers the VP9 decoder once; every module that reads media in the page calls it. */
export function readyVp9Decoding(): Promise<void> {
  vp9Ready ??= (async () => {
    if (!hasGlobal('VideoDecoder')) return;
    const mb: MediaBunny = await import('mediabunny');
    class LeveledVp9Decoder extends mb.CustomVideoDecoder {
      private decoder: VideoDecoder | null = null;
      static override supports(codec: string, config: VideoDecoderConfig): boolean {
        return codec === 'vp9' && vp9NeedsLevel(config.codec);
      }
      override init() {
        this.decoder = new VideoDecoder({
          output: (frame) => this.onSample(new mb.VideoSample(frame)),
          error: (e) => this.onError(e),
        });
        const { codedWidth = 0, codedHeight = 0 } = this.config;
        this.decoder.configure({ ...this.config, codec: vp9WithLevel(this.config.codec, codedWidth, codedHeight) });
      }
      override decode(packet: import('mediabunny').EncodedPacket) {
        this.decoder!.decode(packet.toEncodedVideoChunk());
      }
      override async flush() {
        await this.decoder!.flush();
      }
      override close() {
        if (this.decoder?.state !== 'closed') this.decoder?.close();
      }
    }
    mb.registerDecoder(LeveledVp9Decoder as unknown as typeof import('mediabunny').CustomVideoDecoder);
  })();
  return vp9Ready;
}

const AAC = 'mp4a.40.2';
const supportedAac = new Set<string>();
const delays = new Map<string, Promise<number>>();
let aacReady: Promise<void> | null = null;

const pairKey = (rate: number, channels: number) => `${rate}/${channels}`;

async function encodes(config: AudioEncoderConfig): Promise<boolean> {
  try {
    return (await AudioEncoder.isConfigSupported(config)).supported === true;
  } catch {
    return false;
  }
}

/** Encodes a click in half a second of silence and decodes it again; 0 when anything fails. */
async function measureDelay(codec: string, rate: number, channels: number, bitrate: number): Promise<number> {
  try {
    const frames = Math.round(rate / 2);
    const planes = new Float32Array(frames * channels);
    for (let c = 0; c < channels; c++) planes[c * frames + clickAt(rate)] = 0.8;
    const chunks: EncodedAudioChunk[] = [];
    let description: AllowSharedBufferSource | undefined;
    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        chunks.push(chunk);
        description ??= meta?.decoderConfig?.description;
      },
      error: () => {},
    });
    encoder.configure({ codec, sampleRate: rate, numberOfChannels: channels, bitrate });
    encoder.encode(new AudioData({ format: 'f32-planar', sampleRate: rate, numberOfFrames: frames, numberOfChannels: channels, timestamp: 0, data: planes }));
    await encoder.flush();
    encoder.close();
    const first: Float32Array[] = [];
    const decoder = new AudioDecoder({
      output: (data) => {
        const out = new Float32Array(data.numberOfFrames);
        data.copyTo(out, { planeIndex: 0, format: 'f32-planar' });
        first.push(out);
        data.close();
      },
      error: () => {},
    });
    decoder.configure({ codec, sampleRate: rate, numberOfChannels: channels, description });
    for (const c of chunks) decoder.decode(c);
    await decoder.flush();
    decoder.close();
    const all = new Float32Array(first.reduce((n, f) => n + f.length, 0));
    let at = 0;
    for (const f of first) {
      all.set(f, at);
      at += f.length;
    }
    return primingDelay(all, rate);
  } catch {
    return 0;
  }
}

function delayFor(codec: string, rate: number, channels: number, bitrate: number): Promise<number> {
  const key = `${codec}/${rate}/${channels}`;
  let d = delays.get(key);
  if (!d) delays.set(key, (d = measureDelay(codec, rate, channels, bitrate)));
  return d;
}

/** Registers the AAC encoder with the media library once, where the browser encodes AAC. */
export function readyAacEncoding(): Promise<void> {
  aacReady ??= (async () => {
    if (!hasGlobal('AudioEncoder')) return;
    for (const rate of [44100, 48000]) {
      for (const channels of [1, 2]) {
        if (await encodes({ codec: AAC, sampleRate: rate, numberOfChannels: channels })) supportedAac.add(pairKey(rate, channels));
      }
    }
    if (supportedAac.size === 0) return;
    const mb: MediaBunny = await import('mediabunny');

    class PrimedAacEncoder extends mb.CustomAudioEncoder {
      private encoder: AudioEncoder | null = null;
      private delay = 0;
      static override supports(codec: string, config: AudioEncoderConfig): boolean {
        return codec === 'aac' && config.codec.startsWith('mp4a.') && supportedAac.has(pairKey(config.sampleRate, config.numberOfChannels));
      }
      override async init() {
        const { codec, sampleRate: rate, numberOfChannels: channels, bitrate } = this.config;
        if (!(await encodes(this.config))) {
          throw new Error(
            translate("This browser can't encode AAC at {bitrate} bps, {channels} channels, {rate} Hz.", [
              bitrate ?? translate('this'),
              channels,
              rate,
            ]),
          );
        }
        this.delay = await delayFor(codec, rate, channels, bitrate ?? 128_000);
        this.encoder = new AudioEncoder({
          output: (chunk, meta) => {
            const packet = mb.EncodedPacket.fromEncodedChunk(chunk);
            const moved = packet.clone({
              timestamp: onSampleGrid(packet.timestamp, this.delay, rate),
              duration: onSampleGrid(packet.duration, 0, rate),
            });
            const decoderConfig = meta?.decoderConfig;
            const given = decoderConfig?.description;
            const bytes = given === undefined ? null : ArrayBuffer.isView(given)
              ? new Uint8Array(given.buffer, given.byteOffset, given.byteLength)
              : new Uint8Array(given as ArrayBuffer);
            this.onPacket(
              moved,
              decoderConfig ? { decoderConfig: { ...decoderConfig, description: aacDescription(bytes, codec, rate, channels) } } : meta,
            );
          },
          error: (e) => this.onError(e),
        });
        this.encoder.configure(this.config);
      }
      override async encode(sample: import('mediabunny').AudioSample) {
        const encoder = this.encoder!;
        // The browser's queue stays short: a long recording is never held whole in it.
        while (encoder.encodeQueueSize > 8) {
          await new Promise((resolve) => encoder.addEventListener('dequeue', resolve, { once: true }));
        }
        const data = sample.toAudioData();
        encoder.encode(data);
        data.close();
      }
      override async flush() {
        await this.encoder!.flush();
      }
      override close() {
        if (this.encoder?.state !== 'closed') this.encoder?.close();
      }
    }
    mb.registerEncoder(PrimedAacEncoder as unknown as typeof import('mediabunny').CustomAudioEncoder);
  })();
  return aacReady;
}
