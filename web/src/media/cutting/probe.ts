// What a cut needs to know of a file, from FFmpeg's description of it.
import { translate } from '../../core/i18n';
import { parseFfmpegTime, runFfmpegSidecar, type RunOptions } from '../ffmpeg';

export interface MediaStreams {
  /** A picture stream; cover art ("attached pic") is not video. */
  video: boolean;
  audio: boolean;
  sampleRate: number;
  /** 1 for a mono stream, else 2. */
  channels: 1 | 2;
  audioCodec: string | null;
  subtitles: boolean;
  duration: number | null;
}

const streamLine = /^\s*Stream #\d+:\d+.*?: (Video|Audio|Subtitle): /;

export function parseStreams(stderr: string, soundOnly = false): MediaStreams {
  const info: MediaStreams = { video: false, audio: false, sampleRate: 48000, channels: 2, audioCodec: null, subtitles: false, duration: null };
  for (const line of stderr.split(/\r\n|\r|\n/)) {
    const d = /Duration: (\d+:\d+:\d+(?:\.\d+)?)/.exec(line);
    if (d && info.duration === null) info.duration = parseFfmpegTime(d[1]);
    const m = streamLine.exec(line);
    if (!m) continue;
    if (m[1] === 'Video' && !soundOnly && !line.includes('attached pic')) info.video = true;
    if (m[1] === 'Subtitle') info.subtitles = true;
    if (m[1] === 'Audio' && !info.audio) {
      info.audio = true;
      const rate = / (\d+) Hz/.exec(line);
      if (rate) info.sampleRate = Number(rate[1]);
      info.channels = /Hz, mono\b/.test(line) ? 1 : 2;
      info.audioCodec = /: Audio: ([^\s,(]+)/.exec(line)?.[1] ?? null;
    }
  }
  return info;
}

/** The last line FFmpeg wrote: its reason, when it gives one. */
export const lastLine = (stderr: string): string =>
  stderr
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .pop() ?? '';

/** The streams of a file; a file FFmpeg can't open fails with FFmpeg's reason. */
export async function probeStreams(disk: string, soundOnly = false, options: RunOptions = {}): Promise<MediaStreams> {
  const run = await runFfmpegSidecar(['-hide_banner', '-i', disk], options);
  if (!/^Input #/m.test(run.stderr)) throw new Error(lastLine(run.stderr) || translate("FFmpeg couldn't read this file."));
  return parseStreams(run.stderr, soundOnly);
}
