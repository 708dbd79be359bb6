// The export in the page (browsers, no FFmpeg): Chromium's own encoders, Mediabunny's muxers
// and the library in the browser's private storage; the files are read back with ffprobe.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { openApp, useBrowser, withServices } from './support';

const browser = useBrowser();
let context: BrowserContext;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-page-export-'));
  context = await browser().newContext({ viewport: { width: 900, height: 600 } });
  page = await openApp(context, '/');
});
afterAll(async () => {
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

const S = 1_000_000;

interface Outcome {
  path?: string;
  warnings?: string[];
  error?: string;
  stages?: string[];
  bytes?: string;
  exported?: string[];
}

/** Exports a 3 s project of two scenes (a title over colour) in the page. */
function exportInPage(opts: { force?: unknown; short?: number; cancelAt?: number; name: string }): Promise<Outcome> {
  return withServices(
    page,
    async (s, o: { force?: unknown; short?: number; cancelAt?: number; name: string; S: number }) => {
      const S = o.S;
      const r = await s.projects.render();
      const lib = s.library();
      const scene = (id: string, text: string, seconds: number, next?: string) => ({
        id,
        type: 'scene',
        name: text,
        chapter: true,
        exits: next ? { next } : {},
        timeline: {
          video: [{ id: `${id}-t`, name: 't', transitions: [], items: [{ id: `${id}-i`, kind: 'title', start: 0, duration: seconds * S, text, transform: { x: 0.1, y: 0.1, width: 0.8, height: 0.3, fit: 'contain' }, style: { font: 'system-ui', size: 0.1, weight: 700, align: 'center', color: '#ffffff', background: '#3366cc' } }] }],
          audio: [],
          markers: [],
        },
      });
      const project = {
        format: 'teleprompter-project', schema: 1, id: 'P', revision: 1, name: o.name, updatedAt: '2026-01-01T00:00:00.000Z',
        settings: { width: 640, height: 360, fps: 30, background: '#202020' },
        assets: [],
        captions: [{ id: 'en', language: 'en', label: 'English', byAsset: {}, byScene: { a: [{ id: 'c', start: 0, end: S, text: 'Hello' }] } }],
        flow: { start: 'a', nodes: [scene('a', 'First', 1.5, 'b'), scene('b', 'Second' + 'é'.repeat(200), 1.5)], variables: [], viewer: { seek: 'free', chapters: true } },
        output: { mode: 'render', route: {} },
        bakes: [],
        soundtracks: [],
      };
      const bake = {
        id: 'B', name: 'Full', path: { kind: 'route' }, interactions: { mode: 'card', card: { question: 2 * S } },
        video: { width: ((o.short ?? 360) * 16) / 9, height: o.short ?? 360, fps: 30, quality: 'draft' }, audio: { bitrateKbps: 96 },
        captions: { embed: 'all', openCaptions: 'none' }, chapters: true, format: 'mp4', fileName: '{project}',
      };
      r.forceCodecFacts(o.force ?? null);
      const stages: string[] = [];
      const stop = new AbortController();
      try {
        const out = await r.renderProjectInBrowser(project, bake, {
          signal: stop.signal,
          onProgress: (p: { stage: string; fraction: number }) => {
            if (stages.at(-1) !== p.stage) stages.push(p.stage);
            if (o.cancelAt !== undefined && p.fraction >= o.cancelAt) stop.abort();
          },
        });
        const blob: Blob = await lib.readBlob(out.path);
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let bin = '';
        for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { path: out.path, warnings: out.warnings, stages, bytes: btoa(bin), exported: (await lib.listNames('Recordings/Video/Exported')).sort() };
      } catch (e) {
        return { error: (e as Error).message, stages, exported: (await lib.listNames('Recordings/Video/Exported')).sort() };
      } finally {
        r.forceCodecFacts(null);
      }
    },
    { ...opts, S },
  );
}

function saved(o: Outcome, name: string): string {
  const file = join(dir, name);
  writeFileSync(file, Buffer.from(o.bytes!, 'base64'));
  return file;
}
const ffprobe = (file: string, ...args: string[]) => JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-of', 'json', ...args, file]).toString());

/** Sound level (dB) of a file's first audio stream between two times, through a band-pass at `hz`. */
function level(file: string, from: number, to: number, hz: number): number {
  const out = spawnSync('/usr/bin/ffmpeg', ['-hide_banner', '-i', file, '-af', `atrim=${from}:${to},bandpass=f=${hz}:width_type=q:w=8,bandpass=f=${hz}:width_type=q:w=8,astats=metadata=0`, '-f', 'null', '-'], { encoding: 'utf8' });
  const m = /Overall[\s\S]*?RMS level dB: (-?[\d.]+|-inf)/.exec(out.stderr);
  return m ? Number(m[1]) : NaN;
}

/** A media file made by FFmpeg, as base64. */
function made(name: string, ...args: string[]): string {
  const file = join(dir, name);
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args, file]);
  return readFileSync(file).toString('base64');
}

describe('exporting in the page', () => {
  it('3 s at 30 fps gives 90 frames of VP9 and Opus in a WebM in Exported, with its chapters inside and beside it', async () => {
    const o = await exportInPage({ name: 'Web talk' });
    expect(o.error).toBeUndefined();
    expect(o.path).toBe('Recordings/Video/Exported/Web talk.webm');
    expect(o.stages).toEqual(['Getting ready', 'Loading media', 'Drawing titles, images and cards', 'Exporting part 1 of 2', 'Exporting part 2 of 2', 'Putting it together', 'Done']);
    expect(o.exported).toEqual(['Web talk.webm', 'Web talk.webm.caption-tracks.json', 'Web talk.webm.captions.vtt', 'Web talk.webm.chapters.json']);
    expect(o.warnings).toEqual([]);
    const file = saved(o, 'a.webm');
    const read = ffprobe(file, '-show_chapters', '-show_format');
    expect(read.chapters.map((c: { start_time: string; end_time: string; tags: { title: string } }) => [Number(c.start_time), Number(c.end_time), c.tags.title])).toEqual([
      [0, 1.5, 'First'],
      [1.5, 3, 'Second' + 'é'.repeat(200)],
    ]);
    // Matroska keeps tag names as written ("TITLE").
    expect(Object.entries(read.format.tags ?? {}).find(([k]) => k.toLowerCase() === 'title')?.[1]).toBe('Web talk');
    const info = ffprobe(file, '-count_frames', '-show_streams');
    const video = info.streams.find((s: { codec_type: string }) => s.codec_type === 'video');
    const audio = info.streams.find((s: { codec_type: string }) => s.codec_type === 'audio');
    expect([video.codec_name, video.width, video.height, Number(video.nb_read_frames)]).toEqual(['vp9', 640, 360, 90]);
    expect([audio.codec_name, Number(audio.sample_rate), audio.channels]).toEqual(['opus', 48000, 2]);
  });

  it('with H.264 and Opus forced the export is an MP4', async () => {
    const o = await exportInPage({ name: 'Forced', force: { video: ['avc'], audio: ['opus'] } });
    expect(o.error).toBeUndefined();
    expect(o.path).toBe('Recordings/Video/Exported/Forced.mp4');
    const info = ffprobe(saved(o, 'b.mp4'), '-count_frames', '-show_streams');
    expect(info.streams.filter((s: { codec_type: string }) => s.codec_type === 'video' || s.codec_type === 'audio').map((s: { codec_name: string; nb_read_frames?: string }) => s.codec_name)).toEqual(['h264', 'opus']);
    expect(Number(info.streams[0].nb_read_frames)).toBe(90);
    // The chapters are in the file ("chpl"), the long title cut at a character boundary.
    expect(o.warnings).toEqual([]);
    const chapters = ffprobe(saved(o, 'b.mp4'), '-show_chapters').chapters.map((c: { start_time: string; tags: { title: string } }) => [Number(c.start_time), c.tags.title]);
    expect(chapters).toEqual([
      [0, 'First'],
      [1.5, 'Second' + 'é'.repeat(124)],
    ]);
  });

  it('cancelling leaves nothing in Exported', async () => {
    const o = await exportInPage({ name: 'Stopped', cancelAt: 0.4 });
    expect(o.error).toBeDefined();
    expect(o.exported?.filter((n) => n.startsWith('Stopped'))).toEqual([]);
  });

  it("a size this browser can't encode is refused before anything is made", async () => {
    // Chromium's encoders take far larger frames than their levels allow, so the limit is set here.
    const o = await exportInPage({ name: 'Huge', short: 2160, force: { largest: 1920 * 1080 } });
    expect(o.error).toMatch(/^Exporting a video isn't available in this browser: it can't encode video at 3840 × 2160\..* Or pick a smaller size\.$/);
    expect(o.exported?.filter((n) => n.startsWith('Huge'))).toEqual([]);
  });

  it('mixes the sound in chunks: the soundtrack ducks under a clip that plays at twice its speed with its pitch kept', async () => {
    // 1000 Hz in the clip, 200 Hz in the soundtrack; the clip (4 s of file at speed 2) fills 0–2 s.
    const clipFile = made('tone.webm', '-f', 'lavfi', '-i', 'color=c=red:s=160x90:r=30:d=4', '-f', 'lavfi', '-i', 'sine=frequency=1000:sample_rate=48000:duration=4', '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libopus', '-shortest');
    const music = made('music.wav', '-f', 'lavfi', '-i', 'sine=frequency=200:sample_rate=48000:duration=10');
    const o: Outcome = await withServices(
      page,
      async (s, a: { clip: string; music: string; S: number }) => {
        const S = a.S;
        const r = await s.projects.render();
        const lib = s.library();
        await s.libraryStore.ready();
        const put = async (path: string, b64: string) => {
          const bin = atob(b64);
          await lib.mkdir(path.split('/').slice(0, -1).join('/'));
          await lib.writeBlob(path, new Blob([Uint8Array.from(bin, (ch) => ch.charCodeAt(0))]));
        };
        await put('Recordings/Video/tone.webm', a.clip);
        await put('Recordings/Audio/music.wav', a.music);
        const box = { x: 0, y: 0, width: 1, height: 1, fit: 'cover' };
        const project = {
          format: 'teleprompter-project', schema: 1, id: 'P2', revision: 1, name: 'Ducked', updatedAt: '2026-01-01T00:00:00.000Z',
          settings: { width: 320, height: 180, fps: 30, background: '#000000' },
          assets: [
            { id: 'T', kind: 'video', name: 'tone.webm', local: { path: 'Recordings/Video/tone.webm' }, hasAudio: true, duration: 4 * S },
            { id: 'M', kind: 'audio', name: 'music.wav', local: { path: 'Recordings/Audio/music.wav' }, duration: 10 * S },
          ],
          captions: [],
          flow: { start: 'a', variables: [], viewer: { seek: 'free', chapters: true }, nodes: [
            { id: 'a', type: 'scene', name: 'Fast', exits: { next: 'b' }, timeline: { audio: [], markers: [], video: [{ id: 'v', name: 'V', transitions: [], items: [{ id: 'c', kind: 'clip', asset: 'T', start: 0, duration: 2 * S, sourceIn: 0, speed: 2, transform: box }] }] } },
            { id: 'b', type: 'scene', name: 'Quiet', exits: {}, timeline: { audio: [], markers: [], video: [{ id: 'w', name: 'V', transitions: [], items: [{ id: 't', kind: 'title', start: 0, duration: 2 * S, text: 'Bye', transform: box }] }] } },
          ] },
          output: { mode: 'render', route: {} },
          bakes: [],
          soundtracks: [{ id: 'st', asset: 'M', startWith: 'a', endWith: [], sourceIn: 0, loop: false, duck: 0.25 }],
        };
        const bake = {
          id: 'B', name: 'Full', path: { kind: 'route' }, interactions: { mode: 'card', card: { question: S } },
          video: { width: 320, height: 180, fps: 30, quality: 'draft' }, audio: { bitrateKbps: 128 },
          captions: { embed: 'none', openCaptions: 'none' }, chapters: false, format: 'mp4', fileName: '{project}',
        };
        try {
          const out = await r.renderProjectInBrowser(project, bake, {});
          const bytes = new Uint8Array(await (await lib.readBlob(out.path)).arrayBuffer());
          let bin = '';
          for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return { path: out.path, bytes: btoa(bin) };
        } catch (e) {
          return { error: (e as Error).message };
        }
      },
      { clip: clipFile, music, S },
    );
    expect(o.error).toBeUndefined();
    const file = saved(o, 'ducked.webm');
    // The soundtrack is 12 dB (×0.25) quieter while the clip sounds than after it.
    const under = level(file, 0.3, 1.7, 200);
    const after = level(file, 2.3, 3.7, 200);
    expect(after - under).toBeGreaterThan(10);
    expect(after - under).toBeLessThan(14);
    // Played at speed 2, the clip's tone stays at 1000 Hz rather than rising to 2000 Hz.
    expect(level(file, 0.3, 1.7, 1000) - level(file, 0.3, 1.7, 2000)).toBeGreaterThan(20);
    expect(level(file, 2.3, 3.7, 1000)).toBeLessThan(-50);
  });

  it('draws looks, vignettes, turned media and a soundtrack picture under the scene', async () => {
    // Quarter boxes of a 320 × 180 frame over a blue soundtrack video; each shows one effect.
    const assets = {
      under: made('under.webm', '-f', 'lavfi', '-i', 'color=c=blue:s=320x180:r=30:d=3', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000:duration=3', '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libopus', '-shortest'),
      red: made('red.png', '-f', 'lavfi', '-i', 'color=c=red:s=64x64', '-frames:v', '1'),
      green: made('green.png', '-f', 'lavfi', '-i', 'color=c=0x00ff00:s=64x64', '-frames:v', '1'),
      halves: made('halves.png', '-f', 'lavfi', '-i', 'color=c=white:s=64x64,drawbox=x=32:y=0:w=32:h=64:color=black:t=fill', '-frames:v', '1'),
    };
    const o: Outcome = await withServices(
      page,
      async (s, a: { assets: Record<string, string>; S: number }) => {
        const S = a.S;
        const r = await s.projects.render();
        const lib = s.library();
        await s.libraryStore.ready();
        const put = async (path: string, b64: string) => {
          const bin = atob(b64);
          await lib.mkdir(path.split('/').slice(0, -1).join('/'));
          await lib.writeBlob(path, new Blob([Uint8Array.from(bin, (ch) => ch.charCodeAt(0))]));
        };
        await put('Recordings/Video/under.webm', a.assets.under);
        for (const n of ['red', 'green', 'halves']) await put(`Pictures/${n}.png`, a.assets[n]);
        const image = (id: string, asset: string, x: number, y: number, extra: Record<string, unknown> = {}, transform: Record<string, unknown> = {}) => ({
          id, kind: 'image', asset, start: 0, duration: 2 * S, transform: { x, y, width: 0.25, height: 0.5, fit: 'cover', ...transform }, ...extra,
        });
        const project = {
          format: 'teleprompter-project', schema: 1, id: 'P3', revision: 1, name: 'Looks', updatedAt: '2026-01-01T00:00:00.000Z',
          settings: { width: 320, height: 180, fps: 30, background: '#000000' },
          assets: [
            { id: 'U', kind: 'video', name: 'under.webm', local: { path: 'Recordings/Video/under.webm' }, hasAudio: true, duration: 3 * S },
            ...['red', 'green', 'halves'].map((n) => ({ id: n, kind: 'image', name: `${n}.png`, local: { path: `Pictures/${n}.png` } })),
          ],
          captions: [],
          flow: { start: 'a', variables: [], viewer: { seek: 'free', chapters: true }, nodes: [
            { id: 'a', type: 'scene', name: 'Looks', exits: {}, timeline: { audio: [], markers: [], video: [{ id: 'v', name: 'V', transitions: [], items: [
              image('grey', 'red', 0, 0, { look: { adjust: { saturation: -100 } } }),
              image('turned', 'halves', 0.25, 0, {}, { turns: 1 }),
              image('keyed', 'green', 0.5, 0, { look: { key: { color: '#00ff00', strength: 50 } } }),
              image('vignetted', 'red', 0, 0.5, { look: { vignette: 100 } }),
              image('blurred', 'halves', 0.25, 0.5, { look: { blur: 100 } }),
              image('pixelated', 'halves', 0.5, 0.5, { look: { pixelate: 100 } }, { crop: { top: 0, right: 0, bottom: 0, left: 0.25 } }),
            ] }] } },
          ] },
          output: { mode: 'render', route: {} },
          bakes: [],
          soundtracks: [{ id: 'st', asset: 'U', startWith: 'a', endWith: [], sourceIn: 0, loop: false, volume: 0, picture: { fit: 'cover' } }],
        };
        const bake = {
          id: 'B', name: 'Full', path: { kind: 'route' }, interactions: { mode: 'card', card: { question: S } },
          video: { width: 320, height: 180, fps: 30, quality: 'high' }, audio: { bitrateKbps: 96 },
          captions: { embed: 'none', openCaptions: 'none' }, chapters: false, format: 'mp4', fileName: '{project}',
        };
        try {
          const out = await r.renderProjectInBrowser(project, bake, {});
          const bytes = new Uint8Array(await (await lib.readBlob(out.path)).arrayBuffer());
          let bin = '';
          for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return { path: out.path, bytes: btoa(bin) };
        } catch (e) {
          return { error: (e as Error).message };
        }
      },
      { assets, S },
    );
    expect(o.error).toBeUndefined();
    const frame = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', '1', '-i', saved(o, 'looks.webm'), '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    const at = (x: number, y: number) => [...frame.subarray((y * 320 + x) * 3, (y * 320 + x) * 3 + 3)];
    const near = (got: number[], want: number[], tolerance = 40) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);
    const cases: [string, number, number, number[], number?][] = [
      // Red without saturation is its luma, 0.2126 × 255.
      ['grey', 40, 45, [54, 54, 54]],
      // Turned a quarter clockwise, the white left half is on top.
      ['turned top', 120, 15, [255, 255, 255]],
      ['turned bottom', 120, 75, [0, 0, 0]],
      // The keyed green lets the soundtrack's blue through, as does the empty quarter.
      ['keyed', 200, 45, [0, 0, 255]],
      ['under', 280, 45, [0, 0, 255]],
      ['vignette centre', 40, 135, [255, 0, 0]],
      ['vignette corner', 2, 177, [0, 0, 0], 60],
      // Blurred, the edge between white and black is a ramp; sharp, 4 px from it is still white.
      ['blur near the edge', 116, 135, [200, 200, 200], 45],
      // Cropped by a quarter, the halves split at a third; pixelated, each block is one colour.
      ['pixelated white', 162, 135, [255, 255, 255]],
      ['pixelated black', 235, 135, [0, 0, 0]],
    ];
    const wrong = cases.filter(([, x, y, want, tol]) => !near(at(x, y), want, tol)).map(([name, x, y]) => [name, at(x, y)]);
    expect(wrong).toEqual([]);
  }, 180_000);
});
