// The sound chain, loudness report, picture filters and chapter metadata as FFmpeg reads them.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { DEFAULT_SOUND, parseLoudnorm, pitchLabel, soundChanged, soundFilterChain, soundSummary, speedLabel, type SoundSettings } from '../../../../src/media/tools/sound';
import { pictureFilters, pictureSummary, DEFAULT_PICTURE, type PictureSettings } from '../../../../src/media/tools/picture';
import { chapterMetadata, mapChapters, normalizeChapters } from '../../../../src/media/tools/chapters';

const sound = (s: Partial<SoundSettings>): SoundSettings => ({ ...DEFAULT_SOUND, ...s });
const measured = { i: -23.4, tp: -4.1, lra: 6.2, thresh: -33.9, offset: 0.25 };

describe('sound chain', () => {
  it.each([
    ['nothing changed', {}, 48000, ''],
    ['speed 4', { speed: 4 }, 48000, 'atempo=2,atempo=2'],
    ['speed 0.25', { speed: 0.25 }, 48000, 'atempo=0.5,atempo=0.5'],
    ['speed 1.5', { speed: 1.5 }, 48000, 'atempo=1.5'],
    ['pitch +12 at 48 kHz', { pitch: 12 }, 48000, 'asetrate=96000,aresample=48000,atempo=0.5'],
    ['pitch -1 at 44.1 kHz', { pitch: -1 }, 44100, 'asetrate=41625,aresample=44100,atempo=1.059463'],
    ['bass and treble', { bass: 'more', treble: 'less' }, 48000, 'bass=g=5,treble=g=-6'],
    [
      'rumble cut',
      { voice: 'rumble' },
      48000,
      'highpass=f=80,bandreject=f=50:width_type=h:width=3,bandreject=f=60:width_type=h:width=3,bandreject=f=100:width_type=h:width=3,bandreject=f=120:width_type=h:width=3,bandreject=f=150:width_type=h:width=3,bandreject=f=180:width_type=h:width=3',
    ],
    ['medium noise without RNNoise', { noise: 'medium' }, 48000, 'aresample=48000,afftdn=nr=18:nf=-40,atrim=start_sample=1200,asetpts=PTS-1200/48000/TB,apad=pad_len=1200'],
    ['loudness, measuring', { loudness: true }, 48000, 'loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json'],
  ] as const)('%s', (_, s, rate, want) => {
    expect(soundFilterChain(sound(s as Partial<SoundSettings>), rate, (s as Partial<SoundSettings>).loudness ? 'measure' : null, false)).toBe(want);
  });

  it('puts the filters in order: voice, noise, tone, compressor, pitch, tempo, loudness', () => {
    const chain = soundFilterChain(sound({ voice: 'clearer', noise: 'strong', bass: 'less', treble: 'more', pitch: 2, speed: 1.25, loudness: true }), 44100, measured, true).split(',');
    const first = (prefix: string) => chain.findIndex((f) => f.startsWith(prefix));
    const order = ['highpass', 'aresample=48000', 'arnndn=m=cb.rnnn', 'afftdn=nr=12:nf=-50', 'atrim=start_sample=1680', 'equalizer=f=250', 'bass=g=-6', 'treble=g=4', 'acompressor', 'asetrate=49501', 'atempo=', 'loudnorm='];
    const at = order.map(first);
    expect(at.every((x) => x >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(chain.slice(-2)).toEqual([
      'loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=-23.4:measured_TP=-4.1:measured_LRA=6.2:measured_thresh=-33.9:offset=0.25:linear=true',
      'aresample=44100',
    ]);
  });

  it('names the channel layout again after loudness, which FFmpeg 5.1 loses', () => {
    expect(soundFilterChain(sound({ loudness: true }), 48000, measured, false, 1).split(',').slice(-2)).toEqual(['aresample=48000', 'aformat=channel_layouts=mono']);
    expect(soundFilterChain(sound({ loudness: true }), 48000, 'measure', false, 2)).not.toContain('aformat');
  });

  it('runs light RNNoise at 44.1 kHz at 48 kHz and back, with its delay taken out', () => {
    expect(soundFilterChain(sound({ noise: 'light' }), 44100, null, true)).toBe(
      'aresample=48000,arnndn=m=cb.rnnn:mix=0.6,atrim=start_sample=480,asetpts=PTS-480/48000/TB,apad=pad_len=480,aresample=44100',
    );
  });

  it('leaves loudness out without a usable measurement and refuses a speed of 0', () => {
    expect(soundFilterChain(sound({ loudness: true }), 48000, { ...measured, i: -80 }, false)).toBe('');
    expect(() => soundFilterChain(sound({ speed: 0 }), 48000, null, false)).toThrow('A speed must be more than 0.');
  });

  it('labels and summarises the settings', () => {
    expect([0, 1, -3].map(pitchLabel)).toEqual(['As recorded', '+1 semitone', '−3 semitones']);
    expect(speedLabel(1.255)).toBe('1.25×');
    expect(soundChanged(DEFAULT_SOUND)).toBe(false);
    expect(soundChanged(sound({ speed: 1.0000001 }))).toBe(false);
    expect(soundSummary(sound({ noise: 'strong', voice: 'rumble', bass: 'more', speed: 2, pitch: -2, loudness: true }))).toEqual([
      'loudness evened out',
      'much less noise',
      'rumble and hum cut',
      'more bass',
      '2× speed',
      'pitch −2 semitones',
    ]);
  });
});

describe('loudnorm report', () => {
  const report = (i: string) =>
    `[Parsed_loudnorm_0 @ 0x55] \n{\n\t"input_i" : "${i}",\n\t"input_tp" : "-4.10",\n\t"input_lra" : "6.20",\n\t"input_thresh" : "-33.90",\n\t"output_i" : "-16.02",\n\t"target_offset" : "0.25"\n}\n`;
  it('reads the last report and refuses silence and damage', () => {
    expect(parseLoudnorm(`noise ${report('-30.00')} more ${report('-23.40')}`)).toEqual(measured);
    expect(parseLoudnorm(report('-80.00'))).toBeNull();
    expect(parseLoudnorm(report('-inf'))).toBeNull();
    expect(parseLoudnorm('"input_i" : "-20" and no braces')).toBeNull();
    expect(parseLoudnorm('{ "input_i" : "-20", }')).toBeNull();
  });
  it('never throws on any log', () => {
    fc.assert(fc.property(fc.string({ unit: fc.constantFrom('{', '}', '"input_i"', ':', '"', '-1', ',', ' ', 'x') }), (text) => void parseLoudnorm(text)));
  });
});

const pic = (p: Partial<PictureSettings>): PictureSettings => ({ ...DEFAULT_PICTURE, ...p, adjust: { ...DEFAULT_PICTURE.adjust, ...p.adjust } });

describe('picture filters', () => {
  it.each([
    ['unchanged', {}, []],
    ['one turn', { turns: 1 }, ['transpose=clock']],
    ['upside down', { turns: 2 }, ['hflip', 'vflip']],
    ['three turns, mirrored', { turns: 3, mirrored: true }, ['transpose=cclock', 'hflip']],
  ] as const)('%s', (_, p, want) => {
    const f = pictureFilters(pic(p as Partial<PictureSettings>));
    expect(f.filter((x) => !x.startsWith('crop='))).toEqual(want);
    expect(f.some((x) => x.startsWith('crop='))).toBe(want.length > 0);
  });

  it('crops to even sizes and adjusts colours in RGB', () => {
    const f = pictureFilters(pic({ crop: { top: 0, right: 0.1, bottom: 0, left: 0.1 }, adjust: { brightness: 100, contrast: -50, saturation: 0 } }));
    expect(f).toEqual([
      "crop=w='max(2,min(2*trunc(iw/2),2*round(iw*0.8/2)))':h='max(2,min(2*trunc(ih/2),2*round(ih*1/2)))':x='round(iw*0.1)':y='round(ih*0)'",
      'format=gbrp',
      "lutrgb=r='clip((min(255,val*2)-127.5)*0.5+127.5+0.5,0,255)':g='clip((min(255,val*2)-127.5)*0.5+127.5+0.5,0,255)':b='clip((min(255,val*2)-127.5)*0.5+127.5+0.5,0,255)'",
      'format=yuv420p',
    ]);
    // 1,921 pixels wide, 0.8 kept: 2*round(1536.8/2) = 1536, even.
    expect(2 * Math.round((1921 * 0.8) / 2) % 2).toBe(0);
    const grey = pictureFilters(pic({ adjust: { brightness: 0, contrast: 0, saturation: -100 } }));
    expect(grey[2]).toBe('colorchannelmixer=rr=0.213:rg=0.715:rb=0.072:gr=0.213:gg=0.715:gb=0.072:br=0.213:bg=0.715:bb=0.072');
    expect(pictureSummary(pic({ turns: 2, mirrored: true, crop: { top: 0.1, right: 0, bottom: 0, left: 0 }, adjust: { brightness: 1, contrast: 0, saturation: 0 } }))).toEqual([
      'turned upside down',
      'flipped',
      'cropped',
      'colors adjusted',
    ]);
  });

  it('keeps numbers from saved edits inside their ranges', () => {
    const f = pictureFilters(pic({ crop: { top: Number.NaN, right: 5, bottom: -1, left: 0 } }));
    expect(f[0]).toContain("iw*0.05/2");
    expect(f[0]).not.toMatch(/NaN|Infinity/);
  });
});

describe('chapters', () => {
  it('writes FFmpeg metadata with escaped titles', () => {
    expect(chapterMetadata([{ at: 2_000_000, title: 'b=c;d#e\\f\ng' }, { at: 0, title: ' Intro ' }, { at: 5, title: '  ' }], 10_000_000)).toBe(
      ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=10000\ntitle=b\\=c\\;d\\#e\\\\f g\n',
    );
    expect(chapterMetadata([{ at: 1, title: ' ' }], 10)).toBeNull();
  });

  it('a hostile title stays one metadata value', () => {
    fc.assert(
      fc.property(fc.string({ unit: fc.constantFrom('=', ';', '#', '\\', '\n', '\r', '[CHAPTER]', 'a', ' ') }), (title) => {
        const text = chapterMetadata([{ at: 0, title: `x${title}` }], 1000)!;
        const lines = text.split('\n');
        expect(lines.length).toBe(7);
        expect(lines[5].startsWith('title=')).toBe(true);
        // Every "=", ";", "#" of the value is escaped: none is read as syntax.
        expect(lines[5].slice(6).replace(/\\./g, '')).not.toMatch(/[=;#\\]/);
      }),
    );
  });

  it('moves chapters through cuts and speed', () => {
    const s = (t: number) => Math.round(t * 1_000_000);
    const keep = [{ start: 0, end: 2 }, { start: 6, end: 10 }];
    expect(mapChapters([{ at: s(3), title: 'a' }], keep, 1)).toEqual([{ at: s(2), title: 'a' }]);
    // 2.05 and 2.1 s after mapping: only the later stays.
    expect(mapChapters([{ at: s(2.05), title: 'a' }, { at: s(6.1), title: 'b' }], [{ start: 0, end: 10 }].map(() => ({ start: 0, end: 2.05 })).concat({ start: 6.05, end: 10 }), 1).map((c) => c.title)).toEqual(['b']);
    expect(mapChapters([{ at: s(4), title: 'a' }, { at: s(11), title: 'gone' }], [{ start: 0, end: 10 }], 2)).toEqual([{ at: s(2), title: 'a' }]);
    expect(normalizeChapters([{ at: -4.4, title: ' x ' }])).toEqual([{ at: 0, title: 'x' }]);
  });
});
