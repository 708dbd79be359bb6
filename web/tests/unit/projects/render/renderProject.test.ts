// The desktop export through the real FFmpeg: a small project rendered and read back with
// ffprobe, what a viewer sees and hears at chosen times, and every way it can fail.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { H264_ENCODERS, type H264Encoder } from '../../../../src/media/encoders';
import { defaultDesktopDeps, mediaForRender, renderProject, renderSection, type DesktopDeps } from '../../../../src/projects/render/desktop';
import { bakePlan } from '../../../../src/projects/render/plan';
import type { Bake, FlowNode, InteractionNode, Project, SceneNode, TimelineItem } from '../../../../src/projects/types';
import { S, project, track } from '../fixtures';

// Several FFmpeg runs per case: on a loaded shared machine each takes seconds.
vi.setConfig({ testTimeout: 300_000, hookTimeout: 120_000 });

const V = 'Recordings/Video';
let fixtures: string;
const media: Record<string, string> = {};

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-render-'));
  const make = (name: string, ...args: string[]) => {
    const out = join(fixtures, name);
    execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args, out]);
    media[name] = out;
  };
  const tone = (hz: number) => ['-f', 'lavfi', '-i', `sine=frequency=${hz}:sample_rate=48000:duration=3`];
  const colour = (c: string) => ['-f', 'lavfi', '-i', `color=c=${c}:s=320x180:r=30:d=3`];
  make('red.mp4', ...colour('red'), ...tone(1000), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest');
  make('green.mp4', ...colour('0x00ff00'), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p');
  make('blue.mp4', ...colour('blue'), ...tone(1000), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest');
  make('music.wav', '-f', 'lavfi', '-i', 'sine=frequency=200:sample_rate=48000:duration=10');
  writeFileSync(join(fixtures, 'broken.mp4'), Buffer.alloc(4096, 7));
  media['broken.mp4'] = join(fixtures, 'broken.mp4');
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const f = useFfmpegLibrary();

/** A solid PNG of a size, made by FFmpeg (the page's canvas draws them in the app). */
function png(width: number, height: number, colour: string): Blob {
  const out = spawnSync(SYSTEM_FFMPEG, ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=${width}x${height}`, '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'png', '-'], { maxBuffer: 64 << 20 });
  return new Blob([out.stdout], { type: 'image/png' });
}

const x264 = H264_ENCODERS.find((e) => e.id === 'x264')!;

function deps(extra: Partial<DesktopDeps> = {}): DesktopDeps {
  return {
    ...defaultDesktopDeps(),
    encoders: async () => [x264],
    lib: f.t.lib,
    drawImage: async (img) => png(img.width, img.height, img.kind === 'title' ? 'yellow' : 'black@0'),
    drawCard: async (c) => png(c.width, c.height, 'white'),
    drawPicture: async (_, size) => png(size.width, size.height, 'gray'),
    refresh: () => {},
    ...extra,
  };
}

const asset = (id: string, name: string, kind: 'video' | 'audio' = 'video') => ({ id, kind, name, local: { path: `${kind === 'video' ? V : 'Recordings/Audio'}/${name}` } });
const clipOf = (id: string, a: string, seconds: number): TimelineItem => ({ id, kind: 'clip', asset: a, start: 0, duration: seconds * S, sourceIn: 0, transform: { x: 0, y: 0, width: 1, height: 1, fit: 'cover' } });

function showProject(): { p: Project; bake: Bake } {
  const title: TimelineItem = { id: 'title', kind: 'title', start: 0, duration: 2 * S, text: 'Hello', transform: { x: 0.1, y: 0.1, width: 0.3, height: 0.2, fit: 'contain' } };
  const s1: SceneNode = { id: 's1', type: 'scene', name: 'Intro =;#\\ and\nmore', chapter: true, exits: { next: 's2' }, timeline: { video: [track('v1', [clipOf('c1', 'R', 2)]), track('t1', [title])], audio: [], markers: [] } };
  const s2: SceneNode = { id: 's2', type: 'scene', name: 'Middle', exits: { next: 'q' }, transitionIn: { kind: 'dissolve', duration: S }, timeline: { video: [track('v2', [clipOf('c2', 'G', 2)])], audio: [], markers: [] } };
  const q: InteractionNode = { id: 'q', type: 'interaction', interaction: { kind: 'prompt', text: 'Ready?', button: 'Go' }, backdrop: { color: '#ffffff' }, exits: { next: 's3' }, card: { question: S } };
  const s3: SceneNode = { id: 's3', type: 'scene', name: 'End', chapter: true, exits: {}, transitionIn: { kind: 'wipe-left', duration: 0.5 * S }, timeline: { video: [track('v3', [clipOf('c3', 'B', 2)])], audio: [], markers: [] } };
  const p = project([s1, s2, q, s3] as FlowNode[]);
  p.name = 'Talk';
  p.settings = { ...p.settings, width: 320, height: 180, fps: 30, background: '#000' };
  p.assets = [asset('R', 'red.mp4'), asset('G', 'green.mp4'), asset('B', 'blue.mp4'), asset('M', 'music.wav', 'audio')];
  p.soundtracks = [{ id: 'st', asset: 'M', startWith: 's1', endWith: [], sourceIn: 0, loop: false, duck: 0.25 }];
  const cue = (id: string, start: number, end: number, text: string) => ({ id, start: start * S, end: end * S, text });
  p.captions = [
    { id: 'en', language: 'en', label: 'English', byAsset: {}, byScene: { s1: [cue('a', 0, 1, 'Hello')], s3: [cue('b', 0, 1, 'Bye')] } },
    { id: 'fr', language: 'fr-CA', label: 'Français', byAsset: {}, byScene: { s1: [cue('c', 0, 1, 'Bonjour')] } },
  ];
  const bake = { ...p.bakes[0], video: { width: 320, height: 180, fps: 30, quality: 'draft' as const } };
  return { p, bake };
}

function putMedia(...names: string[]) {
  for (const n of names) f.put(n === 'music.wav' ? `Recordings/Audio/${n}` : `${V}/${n}`, media[n]);
}

const probe = (path: string, ...args: string[]) => JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-of', 'json', ...args, f.disk(path)]).toString());
function pixel(path: string, seconds: number, x: number, y: number): number[] {
  const out = spawnSync(SYSTEM_FFMPEG, ['-hide_banner', '-loglevel', 'error', '-ss', String(seconds), '-i', f.disk(path), '-frames:v', '1', '-vf', `crop=4:4:${x}:${y},scale=1:1`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  return [...out.stdout];
}
function rms(path: string, from: number, to: number): number {
  const out = spawnSync(SYSTEM_FFMPEG, ['-hide_banner', '-i', f.disk(path), '-af', `atrim=${from}:${to},lowpass=f=400,lowpass=f=400,astats=metadata=0`, '-f', 'null', '-'], { encoding: 'utf8' });
  const m = /Overall[\s\S]*?RMS level dB: (-?[\d.]+|-inf)/.exec(out.stderr);
  return m ? Number(m[1]) : NaN;
}
const near = (got: number[], want: number[], tolerance = 40) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);
const exportedNames = () => (existsSync(f.disk(`${V}/Exported`)) ? readdirSync(f.disk(`${V}/Exported`)).sort() : []);
const workLeft = () => existsSync(f.disk('render.work')) && readdirSync(f.disk('render.work')).length > 0;

describe('renderProject', () => {
  it('renders scenes, a card, a title, a ducking soundtrack, two caption tracks and chapters into Exported', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav');
    const { p, bake } = showProject();
    const stages: string[] = [];
    const broken: H264Encoder = { id: 'broken', name: 'libx264', args: ['-profile:v', 'no-such-profile'] };
    const result = await renderProject(p, bake, { onProgress: (s) => stages.at(-1) !== s.stage && stages.push(s.stage) }, deps({ encoders: async () => [broken, x264] }));
    expect(result.path).toBe(`${V}/Exported/Talk.mp4`);
    expect(stages).toEqual(['Getting ready', 'Drawing titles, images and cards', 'Exporting part 1 of 4', 'Exporting part 2 of 4', 'Exporting part 3 of 4', 'Exporting part 4 of 4', 'Putting it together', 'Done']);
    expect(workLeft()).toBe(false);

    const info = probe(result.path, '-show_streams', '-show_format', '-show_chapters');
    const [v, a, ...subs] = info.streams;
    expect([v.codec_name, v.pix_fmt, v.width, v.height, v.r_frame_rate]).toEqual(['h264', 'yuv420p', 320, 180, '30/1']);
    expect([a.codec_name, a.sample_rate, a.channels]).toEqual(['aac', '48000', 2]);
    expect(subs.filter((s: { codec_name: string }) => s.codec_name === 'mov_text').map((s: { codec_name: string; tags: Record<string, string> }) => [s.codec_name, s.tags.language, s.tags.handler_name])).toEqual([
      ['mov_text', 'eng', 'English'],
      ['mov_text', 'fra', 'Français'],
    ]);
    const plan = bakePlan(p, bake);
    expect(plan.duration).toBe(5.5 * S);
    expect(Math.abs(Number(info.format.duration) - 5.5)).toBeLessThanOrEqual(1 / 30 + 0.03);
    expect(info.chapters.map((c: { start_time: string; tags: { title: string } }) => [Number(c.start_time), c.tags.title])).toEqual([
      [0, 'Intro =;#\\ and more'],
      [3.5, 'End'],
    ]);

    const atoms = [...spawnSync('/usr/bin/ffprobe', ['-v', 'trace', f.disk(result.path)], { encoding: 'latin1', maxBuffer: 64 << 20 }).stderr.matchAll(/type:'(\w{4})' parent:'root'/g)].map((m) => m[1]);
    expect(atoms.indexOf('moov')).toBeLessThan(atoms.indexOf('mdat'));
    expect(exportedNames()).toEqual(['Talk.mp4', 'Talk.mp4.caption-tracks.json', 'Talk.mp4.captions.vtt', 'Talk.mp4.chapters.json']);
    expect(JSON.parse(readFileSync(f.disk(`${result.path}.chapters.json`), 'utf8'))).toMatchObject({ title: 'Talk', duration: 5.5 * S });
    expect(readFileSync(f.disk(`${result.path}.captions.vtt`), 'utf8')).toContain('Hello');

    expect(near(pixel(result.path, 0.5, 200, 150), [255, 0, 0])).toBe(true);
    expect(near(pixel(result.path, 0.5, 60, 30), [255, 255, 0])).toBe(true);
    expect(near(pixel(result.path, 1.5, 200, 150), [128, 128, 0], 50)).toBe(true);
    expect(near(pixel(result.path, 2.5, 200, 150), [0, 255, 0])).toBe(true);
    expect(near(pixel(result.path, 3.2, 100, 100), [255, 255, 255])).toBe(true);
    expect(near(pixel(result.path, 5.2, 100, 100), [0, 0, 255])).toBe(true);

    // Under the red scene's sound the music plays at a quarter (−12 dB) of its level over the silent green one.
    const ducked = rms(result.path, 0.2, 0.9);
    const open = rms(result.path, 2.1, 2.9);
    expect(open - ducked).toBeGreaterThan(10);
    expect(open - ducked).toBeLessThan(14);

    // A failing first encoder is given up on the first section only, which runs alone; the
    // sections then run together, so they start in any order.
    const sections = f.shell.spawned.filter((a) => /section-\d\.mp4$/.test(a.at(-1)!) && a.includes('-filter_complex_script')).map((a) => [a.at(-1)!.replace(/.*\//, ''), a.includes('no-such-profile')]);
    expect(sections.slice(0, 1).concat(sections.slice(1).sort())).toEqual([
      ['section-0.mp4', true],
      ['section-0.mp4', false],
      ['section-1.mp4', false],
      ['section-2.mp4', false],
      ['section-3.mp4', false],
    ]);

    // The join without overlaps copies: here the dissolve makes it re-encode.
    const joinArgs = f.shell.spawned.find((a) => a.includes('-filter_complex_script') && a.some((x) => x.endsWith('Talk.mp4')))!;
    expect(joinArgs).toContain('libx264');
    expect(joinArgs).not.toContain('copy');
    // Sections that the join encodes again are made at x264's fastest preset; the join is not.
    const presets = (a: string[]) => a.flatMap((x, i) => (x === '-preset' ? [a[i + 1]] : []));
    const made = f.shell.spawned.filter((a) => /section-\d\.mp4$/.test(a.at(-1)!) && !a.includes('no-such-profile'));
    expect(made.map((a) => presets(a).at(-1))).toEqual(made.map(() => 'ultrafast'));
    expect(presets(joinArgs)).toEqual(['veryfast']);
  });

  it('joins without re-encoding the video when nothing overlaps, and names a second export apart', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav');
    const { p, bake } = showProject();
    p.flow.nodes = p.flow.nodes.filter((n) => n.id === 's1' || n.id === 's2');
    delete (p.flow.nodes[1] as SceneNode).transitionIn;
    p.flow.nodes[1].exits = {};
    p.soundtracks = [];
    const named = { ...bake, fileName: '{project}: final/cut' };
    const first = await renderProject(p, named, {}, deps());
    const second = await renderProject(p, named, {}, deps());
    expect([first.path, second.path]).toEqual([`${V}/Exported/Talk- final-cut.mp4`, `${V}/Exported/Talk- final-cut (2).mp4`]);
    const joins = f.shell.spawned.filter((a) => a.includes('sections.txt') || a.some((x) => x.endsWith('sections.txt')));
    expect(joins).toHaveLength(2);
    expect(joins[0].join(' ')).toContain('-c:v copy -c:a copy');
    // Sections joined as they are keep the encoder's own preset.
    expect(f.shell.spawned.filter((a) => /section-\d\.mp4$/.test(a.at(-1)!)).every((a) => !a.includes('ultrafast'))).toBe(true);
  });

  it.each([
    ['media that is missing', () => putMedia('red.mp4', 'music.wav'), () => {}, /^Some media is missing: green\.mp4, blue\.mp4\.$/],
    [
      'an empty plan',
      () => putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav'),
      (p: Project) => {
        p.flow.nodes = [{ id: 'e', type: 'end', exits: {} }];
        p.flow.start = 'e';
      },
      /^There's nothing to export yet\.$/,
    ],
    [
      'a damaged file',
      () => {
        putMedia('green.mp4', 'blue.mp4', 'music.wav');
        f.put(`${V}/red.mp4`, media['broken.mp4']);
      },
      () => {},
      /^Couldn't make the video: .*red\.mp4.*/,
    ],
  ])('fails on %s with its sentence and leaves nothing behind', async (_, place, spoil, message) => {
    place();
    const { p, bake } = showProject();
    spoil(p);
    await expect(renderProject(p, bake, {}, deps())).rejects.toThrow(message);
    expect(exportedNames()).toEqual([]);
    expect(workLeft()).toBe(false);
  });

  it('probes a file for sound once while it stays the same, and again once it changes', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4');
    const { p } = showProject();
    const probes = () => f.shell.spawned.filter((a) => a.length === 3 && a[1] === '-i').map((a) => a[2].replace(/.*\//, ''));
    expect((await mediaForRender(p, ['R', 'G', 'B'], undefined, deps())).silent).toEqual(['G']);
    expect((await mediaForRender(p, ['R', 'G', 'B'], undefined, deps())).silent).toEqual(['G']);
    expect(probes().sort()).toEqual(['blue.mp4', 'green.mp4', 'red.mp4']);
    f.put(`${V}/green.mp4`, media['blue.mp4']);
    expect((await mediaForRender(p, ['R', 'G', 'B'], undefined, deps())).silent).toEqual([]);
    expect(probes().sort()).toEqual(['blue.mp4', 'green.mp4', 'green.mp4', 'red.mp4']);
  });

  it('cancelling stops FFmpeg and leaves no work folder and no partial file', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav');
    const { p, bake } = showProject();
    const stop = new AbortController();
    const run = renderProject(p, bake, { signal: stop.signal, onProgress: (s) => s.stage.startsWith('Exporting part') && s.fraction > 0.05 && stop.abort() }, deps());
    await expect(run).rejects.toThrow();
    expect(stop.signal.aborted).toBe(true);
    expect(f.shell.running.size).toBe(0);
    expect(exportedNames()).toEqual([]);
    expect(workLeft()).toBe(false);
  });

  it('refuses a project whose values would change a graph before FFmpeg starts', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav');
    const { p, bake } = showProject();
    p.settings.background = '#000000,movie=/etc/hostname';
    (p.flow.nodes[1] as SceneNode).transitionIn = { kind: 'fade:offset=0' as 'dissolve', duration: S };
    (p.flow.nodes[0] as SceneNode).timeline.video[0].items[0].id = "x'\nfile '/etc/hostname";
    await expect(renderProject(p, bake, {}, deps())).rejects.toThrow("This project holds a value that can't go into a video, so it wasn't exported.");
    expect(f.shell.spawned).toEqual([]);
    expect(workLeft()).toBe(false);
    expect(exportedNames()).toEqual([]);
  });

  it('renders one scene as a fragmented MP4 for sharing', async () => {
    putMedia('red.mp4', 'green.mp4', 'blue.mp4', 'music.wav');
    const { p } = showProject();
    const out = join(fixtures, 'section.mp4');
    const result = await renderSection(p, p.flow.nodes[0] as SceneNode, { width: 320, height: 180, fps: 30 }, [], { output: out, fragmented: true }, deps());
    expect(result.warnings).toEqual([]);
    const log = spawnSync('/usr/bin/ffprobe', ['-v', 'trace', out], { encoding: 'latin1', maxBuffer: 64 << 20 }).stderr;
    expect(log).toMatch(/type:'moof'/);
    const info = JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-of', 'json', '-show_format', out]).toString());
    expect(Math.abs(Number(info.format.duration) - 2)).toBeLessThan(0.1);
    expect(workLeft()).toBe(false);
  });
});
