// After finalising, a recording made on Linux WebKit is trimmed to the time the user recorded,
// and a region recording (recorded whole there) is cropped to its region.
import { diskPath, library } from '../../library/backend';
import { runFfmpegSidecar, parseFfmpegTime } from '../ffmpeg';
import { canFinalize, rewriteInPlace } from '../finalize';
import type { Region } from '../capture/region';
import { encoderInitArgs, encoderUploadFilter, h264EncoderArgs, workingH264Encoder } from '../encoders';
import { remuxArgs, trimWindow } from './rules';

/** The duration and whether there is sound, from FFmpeg's description of the file. */
export function probeFacts(stderr: string): { secs: number | null; audio: boolean } {
  const d = /Duration: (\d+:\d+:\d+(?:\.\d+)?)/.exec(stderr);
  return { secs: d ? parseFfmpegTime(d[1]) : null, audio: /Stream #\d+:\d+.*?: Audio: /.test(stderr) };
}

export interface TrimFacts {
  startedAt: number;
  stoppedAt: number;
  fromMedia: number | null;
  stopMedia: number | null;
}

export async function remuxRecording(
  path: string,
  facts: TrimFacts,
  crop: { region: Region; width: number; height: number } | null,
  kind: 'video' | 'audio',
): Promise<void> {
  if (!canFinalize()) return;
  try {
    const probe = await runFfmpegSidecar(['-hide_banner', '-i', await diskPath(path, library())]);
    const { secs, audio } = probeFacts(probe.stderr);
    if (secs === null) throw new Error('no duration');
    const trim = trimWindow({ ...facts, fileSecs: secs });
    const video = kind === 'video' && /Stream #\d+:\d+.*?: Video: /.test(probe.stderr);
    const row = video ? await workingH264Encoder() : null;
    if (video && !row) throw new Error('no H.264 encoder');
    const encode = row ? { init: encoderInitArgs(row), args: h264EncoderArgs(row), upload: encoderUploadFilter(row) } : undefined;
    try {
      await rewriteInPlace(path, (input, output) => remuxArgs(input, output, { trim, crop }, { video, audio }, encode));
    } catch (e) {
      // A region recording is never left showing the whole screen: cropped untrimmed then.
      if (!crop || !video) throw e;
      console.warn(`Couldn't trim ${path}; cropping it untrimmed.`, e);
      await rewriteInPlace(path, (input, output) => remuxArgs(input, output, { trim: null, crop }, { video, audio }, encode));
    }
  } catch (e) {
    console.warn(`Couldn't trim ${path}; keeping it as recorded.`, e);
  }
}

