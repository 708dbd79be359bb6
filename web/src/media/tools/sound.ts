// The sound chain of the Sound and Speed tools, as one FFmpeg audio filter text placed after
// a cut, and the two-pass loudness measurement it needs.
import { translate } from '../../core/i18n';
import { ffNumber } from './numbers';

export type NoiseLevel = 'off' | 'light' | 'medium' | 'strong';
export type VoiceSetting = 'off' | 'rumble' | 'clearer';
export type ToneLevel = 'less' | 'off' | 'more';

export interface SoundSettings {
  loudness: boolean;
  noise: NoiseLevel;
  voice: VoiceSetting;
  bass: ToneLevel;
  treble: ToneLevel;
  speed: number;
  pitch: number;
}

export const DEFAULT_SOUND: Readonly<SoundSettings> = { loudness: false, noise: 'off', voice: 'off', bass: 'off', treble: 'off', speed: 1, pitch: 0 };

export const speedChanged = (speed: number): boolean => Math.abs(speed - 1) > 0.000001;

export function soundChanged(s: SoundSettings): boolean {
  return s.loudness || s.noise !== 'off' || s.voice !== 'off' || s.bass !== 'off' || s.treble !== 'off' || speedChanged(s.speed) || s.pitch !== 0;
}

export const LOUDNESS_TARGET = { i: -16, tp: -1.5, lra: 11 } as const;

export interface MeasuredLoudness {
  i: number;
  tp: number;
  lra: number;
  thresh: number;
  offset: number;
}

export const RNNOISE_MODEL = 'cb.rnnn';
const RNNOISE_MIX: Record<Exclude<NoiseLevel, 'off'>, number> = { light: 0.6, medium: 1, strong: 1 };
const SPECTRAL: Record<Exclude<NoiseLevel, 'off'>, string> = { light: 'nr=10:nf=-45', medium: 'nr=18:nf=-40', strong: 'nr=24:nf=-35' };
const RNNOISE_DELAY = 480;
const SPECTRAL_DELAY = 1200;
const HUM = [50, 60, 100, 120, 150, 180];
const BASS_GAIN = { less: -6, more: 5 } as const;
const TREBLE_GAIN = { less: -6, more: 4 } as const;

export function validMeasurement(m: MeasuredLoudness | null | undefined): m is MeasuredLoudness {
  return !!m && [m.i, m.tp, m.lra, m.thresh, m.offset].every((x) => typeof x === 'number' && Number.isFinite(x)) && m.i >= -70;
}

/** The filter text of the sound settings at a stream's rate, in measuring or measured form. */
export function soundFilterChain(
  s: SoundSettings,
  sampleRate: number | null | undefined,
  measured: null | 'measure' | MeasuredLoudness,
  rnnoise: boolean,
  channels?: 1 | 2,
): string {
  const rate = sampleRate && Number.isFinite(sampleRate) && sampleRate > 0 ? Math.round(sampleRate) : 48000;
  const f: string[] = [];
  if (s.voice !== 'off') {
    f.push('highpass=f=80');
    for (const hz of HUM) f.push(`bandreject=f=${hz}:width_type=h:width=3`);
  }
  if (s.noise !== 'off') {
    f.push('aresample=48000');
    let delay = 0;
    if (rnnoise) {
      f.push(`arnndn=m=${RNNOISE_MODEL}${s.noise === 'light' ? `:mix=${RNNOISE_MIX.light}` : ''}`);
      delay += RNNOISE_DELAY;
      if (s.noise === 'strong') {
        f.push('afftdn=nr=12:nf=-50');
        delay += SPECTRAL_DELAY;
      }
    } else {
      f.push(`afftdn=${SPECTRAL[s.noise]}`);
      delay += SPECTRAL_DELAY;
    }
    f.push(`atrim=start_sample=${delay}`, `asetpts=PTS-${delay}/48000/TB`, `apad=pad_len=${delay}`);
    if (rate !== 48000) f.push(`aresample=${rate}`);
  }
  if (s.voice === 'clearer') f.push('equalizer=f=250:t=q:w=1:g=-2', 'equalizer=f=3000:t=q:w=1:g=4');
  if (s.bass !== 'off') f.push(`bass=g=${BASS_GAIN[s.bass]}`);
  if (s.treble !== 'off') f.push(`treble=g=${TREBLE_GAIN[s.treble]}`);
  if (s.voice === 'clearer') f.push('acompressor=threshold=-21dB:ratio=3:attack=10:release=150:makeup=2');
  const pitch = Math.round(s.pitch) || 0;
  const r = 2 ** (pitch / 12);
  if (pitch !== 0) f.push(`asetrate=${Math.round(rate * r)}`, `aresample=${rate}`);
  if (!(s.speed > 0) || !Number.isFinite(s.speed)) throw new Error(translate('A speed must be more than 0.'));
  let t = s.speed / r;
  while (t < 0.499999999) {
    f.push('atempo=0.5');
    t *= 2;
  }
  while (t > 2.000000001) {
    f.push('atempo=2');
    t /= 2;
  }
  if (Math.abs(t - 1) > 0.000001) f.push(`atempo=${ffNumber(t)}`);
  if (s.loudness) {
    const { i, tp, lra } = LOUDNESS_TARGET;
    const targets = `I=${i}:TP=${tp}:LRA=${lra}`;
    if (measured === 'measure') f.push(`loudnorm=${targets}:print_format=json`);
    else if (validMeasurement(measured)) {
      const m = measured;
      f.push(
        `loudnorm=${targets}:measured_I=${ffNumber(m.i)}:measured_TP=${ffNumber(m.tp)}:measured_LRA=${ffNumber(m.lra)}:measured_thresh=${ffNumber(m.thresh)}:offset=${ffNumber(m.offset)}:linear=true`,
        `aresample=${rate}`,
      );
      // FFmpeg 5.1's loudnorm leaves its output without a channel layout, and no encoder
      // takes that: name the stream's own layout again.
      if (channels) f.push(`aformat=channel_layouts=${channels === 1 ? 'mono' : 'stereo'}`);
    }
  }
  return f.join(',');
}

/** The loudnorm report in FFmpeg's log, or null when there is none worth using. */
export function parseLoudnorm(stderr: string): MeasuredLoudness | null {
  const key = stderr.lastIndexOf('"input_i"');
  if (key < 0) return null;
  const open = stderr.lastIndexOf('{', key);
  const close = stderr.indexOf('}', key);
  if (open < 0 || close < 0) return null;
  let o: Record<string, unknown>;
  try {
    o = JSON.parse(stderr.slice(open, close + 1));
  } catch {
    return null;
  }
  if (!o || typeof o !== 'object') return null;
  const n = (k: string) => (typeof o[k] === 'string' && (o[k] as string).trim() !== '' ? Number(o[k]) : typeof o[k] === 'number' ? (o[k] as number) : NaN);
  const m = { i: n('input_i'), tp: n('input_tp'), lra: n('input_lra'), thresh: n('input_thresh'), offset: n('target_offset') };
  return validMeasurement(m) ? m : null;
}

export const pitchLabel = (pitch: number): string =>
  pitch === 0
    ? translate('As recorded')
    : `${pitch > 0 ? '+' : '−'}${Math.abs(pitch)}${Math.abs(pitch) === 1 ? ' semitone' : ' semitones'}`;

export const speedLabel = (speed: number): string => `${Number(speed.toFixed(2))}×`;

/** Short texts of what the settings change, in the order the chain applies them. */
export function soundSummary(s: SoundSettings): string[] {
  const out: string[] = [];
  if (s.loudness) out.push('loudness evened out');
  if (s.noise !== 'off') out.push(s.noise === 'strong' ? 'much less noise' : 'less noise');
  if (s.voice === 'clearer') out.push('clearer voice');
  else if (s.voice === 'rumble') out.push('rumble and hum cut');
  if (s.bass !== 'off') out.push(`${s.bass} bass`);
  if (s.treble !== 'off') out.push(`${s.treble} treble`);
  if (speedChanged(s.speed)) out.push(`${speedLabel(s.speed)} speed`);
  if (s.pitch !== 0) out.push(`pitch ${pitchLabel(s.pitch)}`);
  return out;
}
