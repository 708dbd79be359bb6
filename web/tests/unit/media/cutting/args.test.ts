// Argument lists of a cut, as FFmpeg will read them.
import { describe, expect, it } from 'vitest';
import { audioArgsFor, canCutInto, cutFfmpegArgs, measureArgs, previewSoundArgs, WEBM_ENCODER, type CutArgsOptions } from '../../../../src/media/cutting/args';
import { H264_ENCODERS } from '../../../../src/media/encoders';

const x264 = H264_ENCODERS.find((r) => r.id === 'x264')!;
const vaapi = H264_ENCODERS.find((r) => r.id === 'vaapi')!;
const graph = (args: string[]) => args[args.indexOf('-filter_complex') + 1];
const base: CutArgsOptions = { input: 'in.mp4', output: 'out.mp4', ext: 'mp4', keep: [{ start: 0, end: 2 }, { start: 3, end: 5.5 }], video: true, audio: true, encoder: x264 };

describe('audio formats', () => {
  it.each([
    ['m4a', undefined, ['-c:a', 'aac', '-b:a', '192k', '-f', 'mp4']],
    ['WAV', undefined, ['-c:a', 'pcm_s16le']],
    ['ogg', new Set(['opus']), ['-c:a', 'opus', '-strict', '-2', '-b:a', '128k', '-ar', '48000', '-f', 'ogg']],
    ['webm', new Set(['libopus', 'opus']), ['-c:a', 'libopus', '-b:a', '128k', '-ar', '48000', '-f', 'webm']],
    ['mp3', new Set(['aac']), null],
    ['avi', undefined, null],
  ])('.%s with %o', (ext, set, want) => {
    expect(audioArgsFor(ext, set)).toEqual(want);
  });

  it('says which containers a cut can write', () => {
    expect(canCutInto('webm', 'video', new Set())).toBe(false);
    expect(canCutInto('webm', 'video', new Set(['libvpx']))).toBe(true);
    expect(canCutInto('mkv', 'video', new Set())).toBe(true);
    expect(canCutInto('flac', 'audio', new Set(['flac']))).toBe(true);
  });
});

describe('cut arguments', () => {
  it('trims, joins and encodes the kept ranges', () => {
    expect(cutFfmpegArgs(base)).toEqual([
      '-hide_banner', '-y', '-i', 'in.mp4', '-filter_complex',
      '[0:v]split=2[vs0][vs1];[vs0]trim=start=0:end=2,setpts=PTS-STARTPTS[v0];[vs1]trim=start=3:end=5.5,setpts=PTS-STARTPTS[v1];[0:a]asplit=2[as0][as1];[as0]atrim=start=0:end=2,asetpts=PTS-STARTPTS[a0];[as1]atrim=start=3:end=5.5,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]',
      '-map', '[v]', '-c:v', 'libx264', ...x264.args, '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)', '-b:v', '8M',
      '-map', '[a]', '-c:a', 'aac', '-b:a', '192k', '-movflags', '+faststart', 'out.mp4',
    ]);
  });

  it('fades mutes, changes speed, picture and sound, and uploads for a GPU encoder', () => {
    const args = cutFfmpegArgs({ ...base, keep: [{ start: 0, end: 10 }], mutes: [{ start: 4, end: 5 }], speed: 2, videoFilter: ['hflip'], audioFilter: 'atempo=2', encoder: vaapi });
    expect(args.slice(0, 6)).toEqual(['-hide_banner', '-y', '-init_hw_device', 'vaapi=gpu', '-filter_hw_device', 'gpu']);
    expect(graph(args).split(';')).toEqual([
      '[0:v]split=1[vs0]',
      '[vs0]trim=start=0:end=10,setpts=PTS-STARTPTS[v0]',
      '[0:a]asplit=4[as0][as1][as2][as3]',
      '[as0]atrim=start=0:end=4,asetpts=PTS-STARTPTS[a0]',
      '[as1]atrim=start=4:end=4.99,asetpts=PTS-STARTPTS,afade=t=out:d=0.01[a1]',
      '[as2]atrim=start=4.99:end=5,asetpts=PTS-STARTPTS,afade=t=in:d=0.01[a2]',
      '[as3]atrim=start=5:end=10,asetpts=PTS-STARTPTS[a3]',
      '[a0][a1][a2][a3]concat=n=4:v=0:a=1[a]',
      '[v0]concat=n=1:v=1:a=0[v]',
      '[v]setpts=PTS/2[vspeed]',
      '[vspeed]hflip[vpicture]',
      '[a]atempo=2[asound]',
      '[vpicture]format=nv12,hwupload[vgpu]',
    ]);
    expect(args).toContain('[vgpu]');
    expect(args).toContain('[asound]');
  });

  it('copies the picture of a whole file and writes WebM and sound-only files by their rows', () => {
    const copy = cutFfmpegArgs({ ...base, keep: [{ start: 0, end: 8 }], copyVideo: true, audioFilter: 'loudnorm' });
    expect(graph(copy)).toBe('[0:a]asplit=1[as0];[as0]atrim=start=0:end=8,asetpts=PTS-STARTPTS[a0];[a0]concat=n=1:v=0:a=1[a];[a]loudnorm[asound]');
    expect(copy).toEqual(expect.arrayContaining(['-map', '0:v:0', '-c:v', 'copy']));
    const webm = cutFfmpegArgs({ ...base, ext: 'webm', output: 'o.webm', encoder: WEBM_ENCODER, audioEncoders: new Set(['libopus']) });
    expect(webm.slice(webm.indexOf('-c:v'))).toEqual(['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-crf', '10', '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)', '-b:v', '8M', '-map', '[a]', '-c:a', 'libopus', '-b:a', '128k', '-ar', '48000', 'o.webm']);
    const sound = cutFfmpegArgs({ ...base, video: false, ext: 'm4a', output: 'o.m4a' });
    expect(sound.slice(sound.indexOf('-map'))).toEqual(['-map', '[a]', '-c:a', 'aac', '-b:a', '192k', '-f', 'mp4', 'o.m4a']);
  });

  it.each([
    ['nothing kept', { keep: [] }, 'Nothing would be left.'],
    ['no streams', { video: false, audio: false }, "There's no video or audio to cut."],
    ['an .avi', { ext: 'avi' }, "Video can't be cut into a .avi file here."],
    ['no encoder', { encoder: null }, "There's no video encoder to cut with."],
    ['WebM without Opus', { ext: 'webm', audioEncoders: new Set<string>() }, "There's no Opus encoder for WebM audio."],
    ['sound into .xyz', { video: false, ext: 'xyz' }, "This copy of the app can't write .xyz files."],
    ['a copied silent picture', { audio: false, copyVideo: true, mutes: [{ start: 1, end: 2 }] }, 'There is nothing to change: this file has no sound, and nothing is cut from its picture.'],
  ] as const)('refuses %s', (_, o, message) => {
    expect(() => cutFfmpegArgs({ ...base, ...(o as Partial<CutArgsOptions>) })).toThrow(message);
  });

  it('measures and previews the kept sound from a seek point', () => {
    expect(measureArgs({ input: 'in.mp4', keep: [{ start: 10, end: 12 }], audioFilter: 'loudnorm=x', seek: 9.5 })).toEqual([
      '-hide_banner', '-nostdin', '-ss', '9.5', '-i', 'in.mp4', '-filter_complex',
      '[0:a]asplit=1[as0];[as0]atrim=start=0.5:end=2.5,asetpts=PTS-STARTPTS[a0];[a0]concat=n=1:v=0:a=1[a];[a]loudnorm=x[asound]',
      '-map', '[asound]', '-f', 'null', '-',
    ]);
    const p = previewSoundArgs({ input: 'in.mp4', output: 'p.f32', keep: [{ start: 0, end: 2 }], audioFilter: '', sampleRate: 44100, channels: 1 });
    expect(p.slice(-9)).toEqual(['-map', '[asound]', '-ar', '44100', '-ac', '1', '-f', 'f32le', 'p.f32']);
    expect(graph(p)).toContain('[a]anull[asound]');
  });
});
