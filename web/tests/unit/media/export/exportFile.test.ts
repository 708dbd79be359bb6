// Exports through the real FFmpeg: copies land in "Exports", are reused while current, are
// never shared between sources of the same stem, and a failed conversion leaves nothing.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { exportAs, exportFormats, type ExportFormat, type Runtime } from '../../../../src/media/export/exportFile';
import { writeChapters } from '../../../../src/media/tools/chapters';
import { clipboardNote, exportActions, preparePost } from '../../../../src/media/export/exportActions';
import { perform } from '../../../../src/media/export/exportDialog';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const clip = { webm: '', mov: '', ogg: '' };

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-export-'));
  const make = (out: string, ...args: string[]) => {
    execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args, out]);
    return out;
  };
  const av = (size: string) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=2`, '-f', 'lavfi', '-i', 'sine=duration=2'];
  clip.webm = make(join(fixtures, 'a.webm'), ...av('160x120'), '-c:v', 'libvpx', '-deadline', 'realtime', '-c:a', 'libopus', '-shortest');
  clip.mov = make(join(fixtures, 'a.mov'), ...av('96x64'), '-c:v', 'mjpeg', '-c:a', 'pcm_s16le', '-shortest');
  clip.ogg = make(join(fixtures, 'a.ogg'), '-f', 'lavfi', '-i', 'sine=duration=1', '-c:a', 'libopus');
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const f = useFfmpegLibrary();
const V = 'Recordings/Video';

const probe = (path: string, ...args: string[]) =>
  execFileSync('/usr/bin/ffprobe', ['-v', 'error', ...args, '-of', 'csv=p=0', f.disk(path)]).toString().trim();
const codecs = (path: string) => probe(path, '-show_entries', 'stream=codec_name').split('\n');
const width = (path: string) => Number(probe(path, '-select_streams', 'v:0', '-show_entries', 'stream=width'));
/** Top-level atoms in the order ffprobe's demuxer meets them. */
function atomOrder(path: string): string[] {
  const log = spawnSync('/usr/bin/ffprobe', ['-v', 'trace', f.disk(path)], { encoding: 'latin1', maxBuffer: 64 << 20 }).stderr;
  return [...log.matchAll(/type:'(\w{4})' parent:'root'/g)].map((m) => m[1]);
}
const mtime = (path: string) => statSync(f.disk(path)).mtimeMs;
const exportsListing = () => readdirSync(f.disk('Exports')).sort();
const age = (path: string, secondsAgo: number) => {
  const when = new Date(Date.now() - secondsAgo * 1000);
  utimesSync(f.disk(path), when, when);
};

describe('exportFormats', () => {
  it.each([
    ['a.webm', 'desktop', ['mp4', 'original']],
    ['a.mp4', 'desktop', ['original']],
    ['a.webm', 'web', ['original']],
    ['a.webm', 'mobile', ['mp4', 'original']],
    ['a.ogg', 'desktop', ['m4a', 'original']],
    ['a.m4a', 'desktop', ['original']],
    ['a.ogg', 'mobile', ['original']],
    ['a.png', 'desktop', ['original']],
  ] as [string, Runtime, ExportFormat[]][])('%s on %s offers %j', (path, runtime, formats) => {
    expect(exportFormats(path, runtime)).toEqual(formats);
  });
});

describe('exportAs', () => {
  it('converts talk.final.webm to Exports/talk.final.mp4 (H.264/AAC, index first) and reuses it', async () => {
    f.put(`${V}/talk.final.webm`, clip.webm);
    const copy = await exportAs(`${V}/talk.final.webm`, 'mp4');
    expect(copy).toBe('Exports/talk.final.mp4');
    expect(codecs(copy)).toEqual(['h264', 'aac']);
    const atoms = atomOrder(copy);
    expect(atoms.indexOf('moov')).toBeGreaterThanOrEqual(0);
    expect(atoms.indexOf('moov')).toBeLessThan(atoms.indexOf('mdat'));

    age(copy, 60);
    age(`${V}/talk.final.webm`, 120);
    const before = mtime(copy);
    const runs = f.shell.spawned.length;
    expect(await exportAs(`${V}/talk.final.webm`, 'mp4')).toBe(copy);
    expect(mtime(copy)).toBe(before);
    expect(f.shell.spawned.length).toBe(runs);
    expect(exportsListing().filter((n) => !n.startsWith('.'))).toEqual(['talk.final.mp4']);
  });

  it('gives sources sharing a stem their own copies, and each reuses its own', async () => {
    f.put(`${V}/talk.webm`, clip.webm);
    f.put(`${V}/talk.mov`, clip.mov);
    f.put(`${V}/Other/talk.webm`, clip.mov);
    const a = await exportAs(`${V}/talk.webm`, 'mp4');
    const b = await exportAs(`${V}/talk.mov`, 'mp4');
    const c = await exportAs(`${V}/Other/talk.webm`, 'mp4');
    expect(new Set([a, b, c]).size).toBe(3);
    expect([width(a), width(b), width(c)]).toEqual([160, 96, 96]);
    const runs = f.shell.spawned.length;
    expect(await exportAs(`${V}/talk.mov`, 'mp4')).toBe(b);
    expect(f.shell.spawned.length).toBe(runs);
  });

  it('makes the copy again when the source or its chapters are newer, carrying the chapters', async () => {
    const src = `${V}/talk.webm`;
    f.put(src, clip.webm);
    const copy = await exportAs(src, 'mp4');
    age(copy, 60);
    const old = mtime(copy);
    await writeChapters(src, { title: 'Talk', duration: 2_000_000, chapters: [{ at: 0, title: 'One = 1; #two' }, { at: 1_000_000, title: 'Two' }] });
    expect(await exportAs(src, 'mp4')).toBe(copy);
    expect(mtime(copy)).toBeGreaterThan(old);
    expect(probe(copy, '-show_entries', 'chapter_tags=title').split('\n')).toEqual(['One = 1; #two', 'Two']);
    expect(exportsListing().some((n) => n.endsWith('.chapters.txt') || n.includes('.part.'))).toBe(false);

    age(copy, 60);
    age(src + '.chapters.json', 120);
    const kept = mtime(copy);
    age(src, 0);
    await exportAs(src, 'mp4');
    expect(mtime(copy)).toBeGreaterThan(kept);
  });

  it('says what it is doing while it saves: Converting… for a copy, then Saving…', async () => {
    f.put('Recordings/Audio/voice.ogg', clip.ogg);
    const chosen = join(fixtures, 'chosen.m4a');
    f.t.host.handle('plugin:dialog|save', () => chosen);
    f.t.host.handle('plugin:fs|copy_file', (a: { fromPath: string; toPath: string }) => (copyFileSync(a.fromPath, a.toPath), null));
    const lines: string[] = [];
    const busy = { progress: () => {}, phase: (text: string) => lines.push(text) };
    const save = (format: ExportFormat) => perform('Recordings/Audio/voice.ogg', { kind: 'save', format }, null, undefined, busy);
    expect(await save('m4a')).toBe(`Saved to ${chosen}`);
    expect(await save('original')).toBe(`Saved to ${chosen}`);
    expect(lines).toEqual(['Converting…', 'Saving…', 'Saving…']);
  });

  it('converts audio to M4A', async () => {
    f.put('Recordings/Audio/voice.ogg', clip.ogg);
    const copy = await exportAs('Recordings/Audio/voice.ogg', 'm4a');
    expect(copy).toBe('Exports/voice.m4a');
    expect(codecs(copy)).toEqual(['aac']);
  });

  it('leaves nothing in Exports when a conversion fails, and hands the original out as it is', async () => {
    f.put(`${V}/broken.webm`, clip.webm);
    writeFileSync(f.disk(`${V}/broken.webm`), 'not a video');
    await expect(exportAs(`${V}/broken.webm`, 'mp4')).rejects.toThrow();
    expect(exportsListing()).toEqual([]);
    expect(await exportAs(`${V}/broken.webm`, 'original')).toBe(`${V}/broken.webm`);
  });

  it('refuses conversions this runtime cannot make', async () => {
    await expect(exportAs('a.webm', 'mp4', { runtime: 'web' })).rejects.toThrow("Can't convert to MP4 (H.264/AAC) here.");
    await expect(exportAs('a.ogg', 'm4a', { runtime: 'mobile' })).rejects.toThrow("Can't convert to M4A (AAC) here.");
  });
});

describe('preparePost', () => {
  const chaptersAt = (...list: [number, string][]) =>
    writeChapters(`${V}/talk.webm`, { title: 'My talk', duration: 120_000_000, chapters: list.map(([at, title]) => ({ at: at * 1_000_000, title })) });

  it('readies an MP4 for YouTube with the captions beside it and the chapter description', async () => {
    f.put(`${V}/talk.webm`, clip.webm);
    f.t.disk(`${V}/talk.webm.captions.vtt`, 'WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHi\n');
    await chaptersAt([5, 'A'], [40, 'B'], [90, 'C']);
    const p = await preparePost(`${V}/talk.webm`, 'youtube', 'mp4');
    expect(p.file).toBe('Exports/talk.mp4');
    expect(exportsListing()).toContain('talk.vtt');
    expect(p.clipboard).toEqual({ text: 'My talk\n\n0:00 A\n0:40 B\n1:30 C', kind: 'description', problem: null });
    expect(p.notes).toEqual([
      "Drag the video into YouTube's upload window.",
      'The captions are saved next to the video (talk.vtt). In YouTube Studio, add them under Subtitles › Upload file.',
    ]);
    expect(clipboardNote(p.clipboard!, true)).toBe("A description with chapters is copied. Paste it into YouTube's Description box.");
  });

  it('copies only the title when YouTube would refuse the chapters', async () => {
    f.put(`${V}/talk.webm`, clip.webm);
    await chaptersAt([0, 'A'], [60, 'B']);
    const p = await preparePost(`${V}/talk.webm`, 'youtube', 'mp4');
    expect(p.clipboard).toEqual({ text: 'My talk', kind: 'title', problem: 'YouTube needs at least 3, and this video has 2.' });
    expect(clipboardNote(p.clipboard!, true)).toBe(
      "The title is copied. Paste it into YouTube's Title box. No chapters: YouTube needs at least 3, and this video has 2.",
    );
  });

  it('hands an image out as it is and refuses a site that takes no images', async () => {
    f.t.disk('Recordings/Images/a.png', 'png');
    expect((await preparePost('Recordings/Images/a.png', 'x', 'original')).file).toBe('Recordings/Images/a.png');
    await expect(preparePost('Recordings/Images/a.png', 'youtube', 'original')).rejects.toThrow("This file can't be posted there.");
  });
});
