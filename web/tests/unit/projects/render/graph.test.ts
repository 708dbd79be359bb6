// The section builders' strings are what FFmpeg runs: checked as strings.
import { describe, expect, it } from 'vitest';
import { H264_ENCODERS } from '../../../../src/media/encoders';
import {
  atempoChain,
  cardSectionJob,
  concatList,
  joinJob,
  lookFilters,
  opacityFilters,
  pointsExpression,
  sceneSectionJob,
  sectionImages,
  textTrackList,
  type SectionContext,
} from '../../../../src/projects/render/graph';
import { bakePlan, type Plan } from '../../../../src/projects/render/plan';
import { GraphRefused } from '../../../../src/projects/render/safe';
import type { ItemTransition, Project, TimelineItem } from '../../../../src/projects/types';
import { S, clip, project, scene, track } from '../fixtures';

const x264 = H264_ENCODERS.find((e) => e.id === 'x264')!;
const full = { x: 0, y: 0, width: 1, height: 1, fit: 'cover' as const };

function ctx(p: Project, extra: Partial<SectionContext> = {}): SectionContext {
  return {
    project: p,
    size: { width: 640, height: 360, fps: 30 },
    files: { A: '/m/a.mp4', B: '/m/b.wav' },
    silent: new Set(),
    image: (k) => `/w/${k}.png`,
    work: (n) => `/w/${n}`,
    encoder: x264,
    videoKbps: 1000,
    audioKbps: 128,
    ...extra,
  };
}

const job = (items: TimelineItem[], transitions: ItemTransition[] = [], audio: TimelineItem[] = []) => {
  const s = scene('s', [track('v', items, { transitions })], audio.length ? [track('a', audio)] : []);
  const p = project([s]);
  return sceneSectionJob(ctx(p), s, { duration: 4 * S }, []);
};
const chains = (j: { filter: string }) => j.filter.split(';\n');

describe('scene sections', () => {
  it('a full-frame cover clip with nothing else gets no rgba and no pad', () => {
    const j = job([clip('c', 0, 4 * S, { transform: full })]);
    expect(chains(j)).toEqual([
      'color=c=#000000:s=640x360:r=30:d=4,format=yuv420p[base]',
      '[0:v]scale=640:360:force_original_aspect_ratio=increase,crop=640:360[v0]',
      '[v0]setsar=1,fps=30,setpts=PTS-STARTPTS+0/TB[v1]',
      "[base][v1]overlay=x=0:y=0:eval=init:eof_action=pass:enable='between(t,0,4)'[b2]",
      'anullsrc=r=48000:cl=stereo,atrim=0:4[silence]',
      '[1:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=0:4,adelay=delays=0:all=1[s3]',
      '[silence][s3]amix=inputs=2:duration=first:normalize=0[mix]',
    ]);
    expect(j.inputs).toEqual([['-ss', '0', '-t', '4', '-i', '/m/a.mp4'], ['-ss', '0', '-t', '4', '-i', '/m/a.mp4']]);
    expect(j.global).toEqual([]);
    expect(j.output).toEqual([
      '-map', '[b2]', '-map', '[mix]',
      '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'high', '-pix_fmt', 'yuv420p', '-g', '60', '-force_key_frames', 'expr:gte(t,n_forced*2)',
      '-b:v', '1000k', '-r', '30', '-c:a', 'aac', '-b:a', '128k', '-ar', '48000', '-ac', '2', '-t', '4', '-video_track_timescale', '90000', '-movflags', '+faststart',
    ]);
  });

  it('a 1 s dissolve between touching clips extends both by 0.5 s and fades the second in from 0.5 s before the cut', () => {
    const j = job([clip('a', 0, 2 * S, { transform: full }), clip('b', 2 * S, 2 * S, { transform: full, sourceIn: 5 * S })], [{ id: 't', from: 'a', to: 'b', kind: 'dissolve', duration: S }]);
    expect(j.inputs[0]).toEqual(['-threads', '2', '-ss', '0', '-t', '2.5', '-i', '/m/a.mp4']);
    expect(j.inputs[1]).toEqual(['-threads', '2', '-ss', '4.5', '-t', '2.5', '-i', '/m/a.mp4']);
    expect(j.filter).toContain('fade=t=in:st=1.5:d=1:alpha=1');
    expect(j.filter).toContain("enable='between(t,1.5,4)'");
    expect(j.filter).toContain('afade=t=in:st=0:d=1');
  });

  it('a clip at speed 2 reads twice its span and its sound gets atempo=2', () => {
    const j = job([clip('c', 0, S, { speed: 2 })]);
    expect(j.inputs[0]).toEqual(['-ss', '0', '-t', '2', '-i', '/m/a.mp4']);
    expect(j.filter).toContain('setpts=(PTS-STARTPTS)/2');
    expect(j.filter).toMatch(/atempo=2,atrim=0:1/);
  });

  it('a held frame is read for 0.5 s, cut to its first frame and padded to the span', () => {
    const j = job([clip('c', S, 2 * S, { speed: 0 })]);
    expect(j.inputs[0]).toEqual(['-ss', '0', '-t', '0.5', '-i', '/m/a.mp4']);
    expect(j.filter).toMatch(/\[0:v\]trim=end_frame=1,/);
    expect(j.filter).toContain('setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=2,fps=30,setpts=PTS-STARTPTS+1/TB');
    expect(j.filter).not.toContain('atrim=0:2');
  });

  it('a contained, turned, mirrored, cropped clip with a radius', () => {
    const j = job([clip('c', 0, 4 * S, { transform: { x: 0.5, y: 0.25, width: 0.25, height: 0.5, fit: 'contain', turns: 1, mirrored: true, radius: 0.1, crop: { top: 0.1, right: 0, bottom: 0, left: 0.2 } } })]);
    expect(j.filter).toContain(
      '[0:v]transpose=clock,hflip,crop=iw*0.8:ih*0.9:iw*0.2:ih*0.1,scale=160:180:force_original_aspect_ratio=decrease:force_divisible_by=2',
    );
    expect(j.filter).toContain('format=rgba,pad=160:180:(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1');
    expect(j.filter).toContain('[1:v]loop=loop=119:size=1,setpts=N/(30*TB),format=gray,setpts=PTS-STARTPTS+0/TB');
    expect(j.filter).toContain('alphamerge');
    expect(j.inputs[1]).toEqual(['-threads', '2', '-framerate', '30', '-i', '/w/mask-c.png']);
    expect(j.filter).toContain('overlay=x=320:y=90:eval=init');
  });

  it('wipes become xfade sweeps against a transparent source', () => {
    const j = job([clip('a', 0, 2 * S), clip('b', 2 * S, 2 * S, { sourceIn: 5 * S })], [{ id: 't', from: 'a', to: 'b', kind: 'wipe-left', duration: S }]);
    expect(j.filter).toContain('xfade=transition=wipeleft:duration=1:offset=1.5');
    expect(j.filter).toContain('xfade=transition=wipeleft:duration=1:offset=0');
    expect(j.filter).toContain('color=c=black@0:s=640x360:r=30:d=1.066667,format=rgba,setpts=PTS-STARTPTS+1.5/TB,fps=30');
  });

  it('dips fade the picture through a colour', () => {
    const j = job([clip('a', 0, 2 * S), clip('b', 2 * S, 2 * S)], [{ id: 't', from: 'a', to: 'b', kind: 'dip-white', duration: S }]);
    expect(j.filter).toContain('fade=t=out:st=1.5:d=0.5:color=#ffffff');
    expect(j.filter).toContain('fade=t=in:st=2:d=0.5:color=#ffffff');
  });

  it('a sound at speed 0.3 and volume points', () => {
    const j = job([], [], [{ id: 'm', kind: 'sound', asset: 'B', start: S, duration: 2 * S, sourceIn: 0, speed: 0.3, volume: 0.5, volumeChanges: [{ at: S, volume: 1 }] }]);
    expect(j.filter).toContain('atempo=0.5,atempo=0.6,atrim=0:2');
    expect(j.filter).toContain("volume='if(lt(t,1),0.5+(0.5)*clip((t-0)/1,0,1),1)':eval=frame");
    expect(j.filter).toContain('adelay=delays=1000:all=1');
    expect(j.inputs[0]).toEqual(['-ss', '0', '-t', '0.6', '-i', '/m/b.wav']);
  });

  it('keyframes give per-frame size and position expressions, and a warning when the shape changes', () => {
    const j = job([clip('c', 0, 4 * S, { transform: { x: 0, y: 0, width: 0.5, height: 0.5, fit: 'cover' }, keyframes: [{ at: 2 * S, box: { x: 0.5, y: 0, width: 0.5, height: 0.25 }, ease: 'linear' }] })]);
    expect(j.filter).toContain("scale=w='max(2,2*trunc((if(lt(t,2),320+(0)*clip((t-0)/2,0,1),320))/2))'");
    expect(j.filter).toContain("overlay=x='if(lt(t,2),0+(320)*clip((t-0)/2,0,1),320)':y='if(lt(t,2),0+(0)*clip((t-0)/2,0,1),0)':eval=frame");
    expect(j.warnings).toEqual(["Keyframes that change an item's shape stretch its contents in the exported video."]);
  });

  it('piece fades close the graph into vfaded and afaded', () => {
    const s = scene('s', [track('v', [clip('c', 0, 4 * S)])]);
    const j = sceneSectionJob(ctx(project([s])), s, { duration: 4 * S, fadeIn: { duration: S, color: '#fff' }, fadeOut: { duration: 0.5 * S, color: '#000' } }, []);
    expect(j.filter).toMatch(/fade=t=in:st=0:d=1:color=#ffffff,fade=t=out:st=3.5:d=0.5:color=#000000\[vfaded\]/);
    expect(j.filter).toMatch(/afade=t=in:st=0:d=1,afade=t=out:st=3.5:d=0.5\[afaded\]/);
    expect(j.output.slice(0, 4)).toEqual(['-map', '[vfaded]', '-map', '[afaded]']);
    expect(j.output).toEqual(expect.arrayContaining(['-c:v', 'libx264', '-b:v', '1000k', '-t', '4', '-movflags', '+faststart']));
  });

  it('a text-only track is one concat input of titles and blanks', () => {
    const t = (id: string, start: number): TimelineItem => ({ id, kind: 'title', start, duration: S, text: id, transform: { x: 0.1, y: 0.8, width: 0.8, height: 0.1, fit: 'contain' } });
    const tr = track('caps', [t('one', 0), t('two', 2 * S)]);
    const s = scene('s', [tr]);
    const j = sceneSectionJob(ctx(project([s])), s, { duration: 4 * S }, []);
    expect(j.files).toEqual([{ name: 'text-caps.txt', text: textTrackList(tr, 4 * S, (k) => `/w/${k}.png`) }]);
    expect(j.files[0].text).toBe(
      "ffconcat version 1.0\nfile '/w/title-one.png'\nduration 1\nfile '/w/blank-caps.png'\nduration 1\nfile '/w/title-two.png'\nduration 1\nfile '/w/blank-caps.png'\n",
    );
    expect(j.inputs[0]).toEqual(['-f', 'concat', '-safe', '0', '-i', '/w/text-caps.txt']);
    expect(j.filter).toContain('[0:v]format=rgba[t0]');
    expect(j.filter).toContain('overlay=x=64:y=288:eof_action=pass');
    expect(sectionImages(s, { width: 640, height: 360, fps: 30 }).map((i) => [i.key, i.width, i.height])).toEqual([
      ['blank-caps', 512, 36],
      ['title-one', 512, 36],
      ['title-two', 512, 36],
    ]);
  });
});

describe('pieces of filter text', () => {
  it.each([
    [1, []],
    [2, ['atempo=2']],
    [3, ['atempo=2', 'atempo=1.5']],
    [0.3, ['atempo=0.5', 'atempo=0.6']],
    [0.2, ['atempo=0.5', 'atempo=0.5', 'atempo=0.8']],
    [8, ['atempo=2', 'atempo=2', 'atempo=2']],
  ])('atempo for speed %s', (speed, out) => expect(atempoChain(speed)).toEqual(out));

  it.each([
    ['linear', [{ t: 0, v: 0 }, { t: 1, v: 10 }], 'if(lt(t,1),0+(10)*clip((t-0)/1,0,1),10)'],
    ['smooth', [{ t: 0, v: 0 }, { t: 2, v: 1, smooth: true }], 'if(lt(t,2),0+(1)*(clip((t-0)/2,0,1))*(clip((t-0)/2,0,1))*(3-2*(clip((t-0)/2,0,1))),1)'],
    ['one point', [{ t: 0.5, v: 0.12345 }], '0.1235'],
  ])('keyframe expression: %s', (_, pts, e) => expect(pointsExpression(pts)).toBe(e));

  it.each([
    ['constant below 1', [{ t: 0, v: 0.5 }, { t: 2, v: 0.5 }], ["colorchannelmixer=aa=0.5:enable='lt(t,0)'", "colorchannelmixer=aa=0.5:enable='gte(t,0)*lt(t,2)'", "colorchannelmixer=aa=0.5:enable='gte(t,2)'"]],
    ['falling to 0', [{ t: 1, v: 1 }, { t: 3, v: 0 }], ["fade=t=out:st=1:d=2:alpha=1:enable='gte(t,1)*lt(t,3)'", "colorchannelmixer=aa=0:enable='gte(t,3)'"]],
    ['rising from 0 near the start shifts time', [{ t: 0, v: 0.5 }, { t: 1, v: 1 }], ['setpts=PTS+1/TB', "colorchannelmixer=aa=0.5:enable='lt(t,1)'", "fade=t=in:st=0:d=2:alpha=1:enable='gte(t,1)*lt(t,2)'", 'setpts=PTS-1/TB']],
  ])('opacity segments: %s', (_, pts, out) => expect(opacityFilters(pts)).toEqual(out));

  it.each([
    ['nothing', {}, []],
    ['pixelate 50 at 200 px', { pixelate: 50 }, ['format=gbrap', 'pixelize=w=11:h=11', 'format=gbrap']],
    ['a blur too small to see', { blur: 1 }, []],
    ['blur 50 at 200 px', { blur: 50 }, ['format=gbrap', 'gblur=sigma=4:steps=3:planes=7', 'format=gbrap']],
    [
      'green key at 50',
      { key: { color: '#00b140', strength: 50 } },
      ['format=gbrap', 'scale=out_color_matrix=bt601:out_range=full', 'format=yuva444p', 'chromakey=color=0x00b140:similarity=0.16:blend=0.07', 'scale=in_color_matrix=bt601:in_range=full', 'format=gbrap'],
    ],
    [
      'warmth and saturation',
      { adjust: { warmth: 100, saturation: -100 } },
      [
        'format=gbrap',
        "lutrgb=r='clip(((pow(min(255,val*1.15)/255,1)-0.5)*1+0.5)*255+0.5,0,255)':g='clip(((pow(min(255,val*1)/255,1)-0.5)*1+0.5)*255+0.5,0,255)':b='clip(((pow(min(255,val*0.85)/255,1)-0.5)*1+0.5)*255+0.5,0,255)'",
        'colorchannelmixer=rr=0.2126:rg=0.7152:rb=0.0722:gr=0.2126:gg=0.7152:gb=0.0722:br=0.2126:bg=0.7152:bb=0.0722',
        'format=gbrap',
      ],
    ],
  ])('look: %s', (_, look, out) => expect(lookFilters(look, 200)).toEqual(out));

  it('concat lists quote single quotes and refuse line breaks', () => {
    expect(concatList(["/w/it's.mp4", '/w/b.mp4'])).toBe("file '/w/it'\\''s.mp4'\nfile '/w/b.mp4'\n");
    expect(() => concatList(['/w/a\nfile /etc/passwd'])).toThrow(GraphRefused);
    expect(() => concatList(['/w/a\r.mp4'])).toThrow(GraphRefused);
  });
});

describe('cards and the join', () => {
  const two = () => {
    const a = scene('a', [track('va', [clip('ca', 0, 2 * S)])], [], { next: 'b' });
    const b = scene('b', [track('vb', [clip('cb', 0, 2 * S)])]);
    const p = project([a, b]);
    a.chapter = true;
    a.name = 'Intro';
    return p;
  };
  const join = (p: Project, plan: Plan, extra = {}) =>
    joinJob({
      project: p,
      plan,
      sections: plan.pieces.map((_, i) => `/w/section-${i}.mp4`),
      concatListPath: '/w/sections.txt',
      fileOf: (a) => ({ A: '/m/a.mp4', M: '/m/music.wav' })[a],
      silent: new Set(),
      captions: [],
      encoder: x264,
      videoKbps: 1000,
      audioKbps: 128,
      fps: 30,
      ...extra,
    });

  it('a card holding the last scene section lays itself over its final frame', () => {
    const p = two();
    const j = cardSectionJob(ctx(p), { duration: 2 * S }, 'card-1-q', '/w/section-0.mp4');
    expect(j.inputs).toEqual([
      ['-threads', '2', '-framerate', '30', '-i', '/w/card-1-q.png'],
      ['-threads', '2', '-sseof', '-0.5', '-i', '/w/section-0.mp4'],
    ]);
    expect(chains(j).slice(0, 4)).toEqual([
      '[0:v]loop=loop=59:size=1,setpts=N/(30*TB),scale=640:360,setsar=1[card]',
      '[1:v]reverse,trim=end_frame=1,setpts=PTS-STARTPTS,scale=640:360,setsar=1,fps=30,tpad=stop_mode=clone:stop_duration=2,trim=duration=2[held]',
      '[held][card]overlay=format=auto[over]',
      '[over]format=yuv420p[v0]',
    ]);
  });

  it('without overlaps the join copies the video through the concat demuxer, with captions and chapters', () => {
    const p = two();
    const plan = bakePlan(p, p.bakes[0]);
    const j = join(p, plan, {
      captions: [
        { path: '/w/captions-0.vtt', language: 'en-GB', label: 'English' },
        { path: '/w/captions-1.vtt', language: 'eo', label: 'Esperanto' },
      ],
      chaptersPath: '/w/chapters.txt',
    });
    expect(j.global).toEqual([]);
    expect(j.filter).toBe('');
    expect(j.inputs).toEqual([['-f', 'concat', '-safe', '0', '-i', '/w/sections.txt'], ['-i', '/w/captions-0.vtt'], ['-i', '/w/captions-1.vtt'], ['-i', '/w/chapters.txt']]);
    expect(j.output).toEqual([
      '-map', '0:v', '-map', '0:a', '-c:v', 'copy', '-c:a', 'copy',
      '-map', '1:s', '-metadata:s:s:0', 'language=eng', '-metadata:s:s:0', 'handler_name=English',
      '-map', '2:s', '-metadata:s:s:1', 'handler_name=Esperanto',
      '-c:s', 'mov_text', '-map_chapters', '3', '-movflags', '+faststart',
    ]);
  });

  it('an overlap re-encodes through xfade and acrossfade', () => {
    const p = two();
    (p.flow.nodes[1] as { transitionIn?: unknown }).transitionIn = { kind: 'dissolve', duration: S };
    const j = join(p, bakePlan(p, p.bakes[0]));
    expect(chains(j)).toEqual(['[0:v]fps=30[x0]', '[1:v]fps=30[x1]', '[x0][x1]xfade=transition=fade:duration=1:offset=1[j2]', '[0:a][1:a]acrossfade=d=1[k3]']);
    expect(j.output).toEqual(expect.arrayContaining(['-map', '[j2]', '-map', '[k3]', '-c:v', 'libx264', '-c:a', 'aac']));
  });

  it('a ducking soundtrack that pauses while a card waits is cut around the wait', () => {
    const p = two();
    p.flow.nodes.splice(1, 0, { id: 'q', type: 'interaction', interaction: { kind: 'prompt', text: 'Go?', button: 'Go' }, backdrop: 'hold', exits: { next: 'b' }, card: { question: S } } as never);
    p.flow.nodes[0].exits = { next: 'q' };
    p.assets.push({ id: 'M', kind: 'audio', name: 'music.wav', local: { path: 'Recordings/Audio/music.wav' } });
    p.soundtracks = [{ id: 'st', asset: 'M', startWith: 'a', endWith: [], sourceIn: 0, loop: true, volume: 0.8, duck: 0.25, whileWaiting: 'pause', fadeOut: S }];
    const plan = bakePlan(p, p.bakes[0]);
    const j = join(p, plan);
    expect(j.inputs[1]).toEqual(['-stream_loop', '-1', '-ss', '0', '-i', '/m/music.wav']);
    expect(chains(j)).toEqual([
      '[1:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[m0]',
      '[m0]asplit=2[q1][q2]',
      '[q1]atrim=start=0:end=2,asetpts=PTS-STARTPTS,adelay=delays=0:all=1[q3]',
      '[q2]atrim=start=2:end=4,asetpts=PTS-STARTPTS,adelay=delays=3000:all=1[q4]',
      '[q3][q4]amix=inputs=2:duration=longest:normalize=0[m5]',
      "[m5]volume='0.8*if(between(t,0,2)+between(t,3,5),0.25,1)':eval=frame,afade=t=out:st=4:d=1[m6]",
      '[0:a][m6]amix=inputs=2:duration=first:normalize=0[withmusic]',
    ]);
    expect(j.output.slice(0, 8)).toEqual(['-map', '0:v', '-map', '[withmusic]', '-c:v', 'copy', '-c:a', 'aac']);
  });
});

describe('outside values never reach the filter text', () => {
  it.each([
    ['a background that adds a source', (p: Project) => (p.settings.background = '#000000,movie=/etc/hostname')],
    ['a transition kind with options', (p: Project) => ((p.flow.nodes[0] as { timeline: { video: { transitions: unknown[] }[] } }).timeline.video[0].transitions = [{ id: 't', from: 'a', to: 'b', kind: 'fade:offset=0', duration: S }])],
    ['a fit that is not one', (p: Project) => ((p.flow.nodes[0] as { timeline: { video: { items: TimelineItem[] }[] } }).timeline.video[0].items[0].transform = { ...full, fit: 'cover:x=1' as 'cover' })],
    ['a key colour with extra text', (p: Project) => ((p.flow.nodes[0] as { timeline: { video: { items: TimelineItem[] }[] } }).timeline.video[0].items[0].look = { key: { color: '#00ff00:similarity=1' } })],
    ['a number that is not', (p: Project) => ((p.flow.nodes[0] as { timeline: { video: { items: TimelineItem[] }[] } }).timeline.video[0].items[0].transform = { ...full, x: 'x' as unknown as number })],
  ])('%s is refused', (_, spoil) => {
    const s = scene('s', [track('v', [clip('a', 0, 2 * S), clip('b', 2 * S, 2 * S)])]);
    const p = project([s]);
    spoil(p);
    expect(() => sceneSectionJob(ctx(p), p.flow.nodes[0] as typeof s, { duration: 4 * S }, [])).toThrow(GraphRefused);
  });

  it('ids that are not plain become numbered names', () => {
    const hostile = "x'\nfile '/etc/hostname";
    const tr = track(hostile, [
      { id: hostile, kind: 'title', start: 0, duration: S, text: 'a', transform: full },
      { id: 'b', kind: 'title', start: S, duration: S, text: 'b', transform: full },
    ]);
    const s = scene('s', [tr]);
    const j = sceneSectionJob(ctx(project([s])), s, { duration: 2 * S }, []);
    const text = j.files.map((f) => `${f.name}\n${f.text}`).join('\n') + j.filter;
    expect(text).not.toContain('/etc/hostname');
    expect(j.files[0].name).toBe('text-~1.txt');
  });
});
