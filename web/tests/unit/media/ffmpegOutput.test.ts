// Readers of FFmpeg's output, checked by example and by property over generated output, and
// the argument lists built from the encoder table.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { parseEncoderNames, parseFilterNames, parseVideoInfo } from '../../../src/media/ffmpegOutput';
import {
  H264_ENCODERS,
  mp4Args,
  testEncodeArgs,
  usableH264Encoders,
  videoKbpsFor,
} from '../../../src/media/encoders';

const name = fc.stringMatching(/^[a-z0-9_]{1,20}$/);
const flags = (n: number) => fc.array(fc.constantFrom('.', 'D', 'F', 'S', 'X', 'B', 'T', 'C'), { minLength: n, maxLength: n }).map((a) => a.join(''));
const blanks = fc.stringMatching(/^[ \t]{1,4}$/);
const eol = fc.constantFrom('\n', '\r\n', '\r');

const ENCODER_HEAD = `Encoders:
 V..... = Video
 A..... = Audio
 S..... = Subtitle
 .F.... = Frame-level multithreading
 ..S... = Slice-level multithreading
 ...X.. = Codec is experimental
 ....B. = Supports draw_horiz_band
 .....D = Supports direct rendering method 1
 ------`;

const FILTER_HEAD = `Filters:
  T.. = Timeline support
  .S. = Slice threading
  ..C = Command support
  A = Audio input/output
  V = Video input/output
  N = Dynamic number and/or type of input/output
  | = Source or sink filter`;

describe('encoder and filter lists', () => {
  it('reads the names of real-looking lines and skips the legend', () => {
    expect([...parseEncoderNames(`${ENCODER_HEAD}\n V....D libx264   libx264 H.264\n A..... aac  AAC\n S..... mov_text  3GPP`)]).toEqual([
      'libx264',
      'aac',
      'mov_text',
    ]);
    expect([...parseFilterNames(`${FILTER_HEAD}\n TSC acompressor  A->A  Audio compressor.\n ... color  |->V  Colour.\n ... abuffer  |->A  Buffer.\n T.. nothing here`)]).toEqual([
      'acompressor',
      'color',
      'abuffer',
    ]);
  });

  it('finds exactly the listed encoders in any generated listing', () => {
    const row = fc.record({ kind: fc.constantFrom('V', 'A', 'S'), flags: flags(5), name, lead: blanks, gap: blanks, text: fc.string() });
    fc.assert(
      fc.property(fc.array(row, { maxLength: 30 }), eol, (rows, nl) => {
        const text = [ENCODER_HEAD, ...rows.map((r) => `${r.lead}${r.kind}${r.flags}${r.gap}${r.name} ${r.text.replace(/[\r\n]/g, '')}`)].join(nl);
        expect(parseEncoderNames(text)).toEqual(new Set(rows.map((r) => r.name)));
      }),
    );
  });

  it('finds exactly the listed filters in any generated listing', () => {
    const pads = fc.constantFrom('A', 'V', 'N', '|', 'AA', 'VV');
    const row = fc.record({ flags: fc.oneof(flags(2), flags(3)), name, from: pads, to: pads, lead: blanks, gap: blanks });
    fc.assert(
      fc.property(fc.array(row, { maxLength: 30 }), eol, (rows, nl) => {
        const text = [FILTER_HEAD, ...rows.map((r) => `${r.lead}${r.flags}${r.gap}${r.name}${r.gap}${r.from}->${r.to}  Some filter.`)].join(nl);
        expect(parseFilterNames(text)).toEqual(new Set(rows.map((r) => r.name)));
      }),
    );
  });

  it('answers a set of plain names for any text, never throwing', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 2000 }), (text) => {
        for (const n of [...parseEncoderNames(text), ...parseFilterNames(text)]) {
          expect(n).toMatch(/^\S+$/);
          expect(n).not.toBe('=');
        }
      }),
    );
  });
});

const INPUT = `Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':
  Duration: 00:00:02.00, start: 0.000000, bitrate: 91 kb/s`;
const stream = (video: string) => `  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), ${video} (default)`;

describe('parseVideoInfo', () => {
  it.each([
    ['size and rate', stream('1280x720 [SAR 1:1 DAR 16:9], 2 kb/s, 29.97 fps, 29.97 tbr, 30k tbn'), { width: 1280, height: 720, fps: 29.97 }],
    ['the "tbr" figure without "fps"', stream('640x480, 25 tbr, 12800 tbn'), { width: 640, height: 480, fps: 25 }],
    ['no rate at all', stream('64x48, 90k tbr, 90k tbn (attached pic)'), { width: 64, height: 48, fps: null }],
    ['a quarter turn back', `${stream('1920x1080, 30 fps')}\n    Side data:\n      displaymatrix: rotation of -90.00 degrees`, { width: 1080, height: 1920, fps: 30 }],
    ['a half turn', `${stream('1920x1080, 30 fps')}\n    Side data:\n      displaymatrix: rotation of 180.00 degrees`, { width: 1920, height: 1080, fps: 30 }],
    ['an old rotate tag', `${stream('1920x1080, 30 fps')}\n    Metadata:\n      rotate          : 270`, { width: 1080, height: 1920, fps: 30 }],
    ['the next stream’s rotation', `${stream('1920x1080, 30 fps')}\n  Stream #0:1: Video: png\n      displaymatrix: rotation of 90.00 degrees`, { width: 1920, height: 1080, fps: 30 }],
    ['a size of six digits is none', stream('123456x720, 30 fps'), null],
    ['audio only', '  Stream #0:0: Audio: aac (LC), 44100 Hz, mono', null],
  ])('%s', (_, text, info) => {
    expect(parseVideoInfo(`${INPUT}\n${text}\nAt least one output file must be specified`)).toEqual(info);
  });

  it('reads any generated stream, its sides swapped exactly for a quarter turn', () => {
    const side = fc.integer({ min: 10, max: 99999 });
    fc.assert(
      fc.property(side, side, fc.option(fc.integer({ min: 1, max: 240 })), fc.option(fc.double({ min: -720, max: 720, noNaN: true })), eol, (w, h, fps, angle, nl) => {
        const lines = [INPUT, stream(`${w}x${h} [SAR 1:1]${fps === null ? '' : `, ${fps} fps`}, 1k tbn`)];
        if (angle !== null) lines.push('    Side data:', `      displaymatrix: rotation of ${angle.toFixed(2)} degrees`);
        const turned = angle !== null && Math.abs(Math.round(Number(angle.toFixed(2)))) % 180 === 90;
        expect(parseVideoInfo(lines.join(nl))).toEqual({ width: turned ? h : w, height: turned ? w : h, fps });
      }),
    );
  });

  it('answers null or numbers for any text, never throwing', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 2000 }), (text) => {
        const info = parseVideoInfo(text);
        if (info) expect([info.width, info.height].every(Number.isInteger)).toBe(true);
      }),
    );
    fc.assert(
      fc.property(fc.array(fc.constantFrom('Stream #0:0: Video: ', '1920x1080', ' fps', ' tbr', 'rotation of -90', '\n', 'rotate : 9e9', '12.5', 'Input #1'), { maxLength: 40 }), (parts) => {
        const info = parseVideoInfo(parts.join(''));
        if (info) expect(Number.isFinite(info.width) && Number.isFinite(info.height)).toBe(true);
      }),
    );
  });
});

describe('encoder table', () => {
  const ids = (names: string[], platform: Parameters<typeof usableH264Encoders>[1]) =>
    usableH264Encoders(new Set(names), platform).map((r) => r.id);

  it.each([
    ['Debian’s FFmpeg on Linux', ['libx264', 'h264_nvenc', 'h264_vaapi', 'h264_qsv'], 'linux', ['nvenc', 'vaapi', 'x264']],
    ['the same build on Windows', ['libx264', 'h264_nvenc', 'h264_vaapi'], 'windows', []],
    ['Media Foundation with its fallback row', ['h264_mf', 'libopenh264'], 'windows', ['mf', 'mf-default', 'openh264']],
    ['a browser takes rows for every platform only', ['libopenh264', 'libx264'], null, ['openh264']],
  ] as const)('%s', (_, names, platform, expected) => {
    expect(ids([...names], platform)).toEqual(expected);
  });

  const row = (id: string) => H264_ENCODERS.find((r) => r.id === id)!;

  it('builds the test encode and conversions with init first and upload filters last', () => {
    expect(testEncodeArgs(row('vaapi'))).toEqual([
      '-hide_banner', '-init_hw_device', 'vaapi=gpu', '-filter_hw_device', 'gpu',
      '-filter_complex', 'color=c=black:s=320x240:r=30:d=0.1,format=yuv420p,format=nv12,hwupload[v]',
      '-map', '[v]', '-c:v', 'h264_vaapi', '-profile:v', 'high',
      '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)', '-f', 'null', '-',
    ]);
    expect(mp4Args(row('vaapi'), 'in', 'out').slice(0, 8)).toEqual([
      '-y', '-init_hw_device', 'vaapi=gpu', '-filter_hw_device', 'gpu', '-i', 'in', '-vf',
    ]);
    expect(mp4Args(row('vaapi'), 'in', 'out')).toContain('format=nv12,hwupload');
    expect(mp4Args(row('vaapi'), 'in', 'out', { height: 720, fps: 30 })).toContain('scale=-2:720,fps=30,format=nv12,hwupload');
    const x264 = mp4Args(row('x264'), 'in', 'out', { chapters: 'ch.txt', videoKbps: 6221, audioKbps: 128 });
    expect(x264).toEqual([
      '-y', '-i', 'in', '-i', 'ch.txt', '-map_chapters', '1',
      '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'high', '-pix_fmt', 'yuv420p',
      '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)',
      '-b:v', '6221k', '-c:a', 'aac', '-b:a', '128k', '-c:s', 'mov_text', '-movflags', '+faststart', 'out',
    ]);
    expect(mp4Args(row('x264'), 'in', 'out')).toEqual(expect.arrayContaining(['8M', '192k']));
  });

  it.each([
    ['draft', 3110],
    ['standard', 6221],
    ['high', 9953],
  ] as const)('1080p at 30 fps, %s: %i kbit/s', (level, kbps) => {
    expect(videoKbpsFor({ width: 1920, height: 1080, fps: 30 }, level)).toBe(kbps);
  });
});
