// The captioning pipeline on real files: embedding into each container with the real FFmpeg,
// reading embedded captions back, the check record, and the warning before publishing.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import { memoryStorage } from '../../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../../support/nodeShell';
import { forgetFfmpegFacts } from '../../../../src/media/encoders';
import {
  adoptEmbeddedCaptions,
  applyCaptions,
  captionRecording,
  captionsToEdit,
  checkCaptions,
  draftCaptions,
  readEmbeddedCaptions,
  wrapUpWarning,
} from '../../../../src/media/captions/pipeline';
import { readCheckRecord, readSkipped, writeTranscript, type Transcript } from '../../../../src/media/captions/sidecars';
import { checkStatus } from '../../../../src/media/captions/check';
import { readPending } from '../../../../src/library/pending';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const clips: Record<string, string> = {};
const ff = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
const streams = (path: string) =>
  JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', path]).toString()).streams as {
    codec_type: string;
    codec_name: string;
    tags?: Record<string, string>;
    disposition: Record<string, number>;
  }[];

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-captions-'));
  const src = ['-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=duration=6', '-shortest'];
  for (const ext of ['mp4', 'mkv', 'avi']) {
    clips[ext] = join(fixtures, `clip.${ext}`);
    ff(...src, '-c:v', ext === 'avi' ? 'mpeg4' : 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', ext === 'avi' ? 'mp3' : 'aac', clips[ext]);
  }
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

let t: TestLibrary;
let shell: NodeShell;
const V = 'Recordings/Video';
const disk = (path: string) => join(t.fs.libraryDir, path);
function put(path: string, ext: string) {
  mkdirSync(dirname(disk(path)), { recursive: true });
  copyFileSync(clips[ext], disk(path));
}

beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  shell = installNodeShell(t.host);
  forgetFfmpegFacts();
});
afterEach(async () => {
  await shell.dispose();
  t.dispose();
  vi.restoreAllMocks();
});

function transcript(words: [number, string][], language = 'en'): Transcript {
  const w = words.map(([start, text]) => ({ start, end: start + 0.4, text: ` ${text}`, probability: 0.9 }));
  return { language, duration: 6, segments: w.length ? [{ start: w[0].start, end: w[w.length - 1].end, text: words.map((x) => x[1]).join(' '), words: w }] : [] };
}
const HELLO = transcript([[0.5, 'Hello'], [1, 'there,'], [1.5, 'and'], [2, 'welcome'], [2.5, 'to'], [3, 'the'], [3.5, 'show.']]);

describe('embedding', () => {
  it('embeds WebVTT in .mkv with the language and the default mark, and reads it back', async () => {
    const path = `${V}/clip.mkv`;
    put(path, 'mkv');
    await writeTranscript(path, HELLO);
    const embedded = await applyCaptions(path, [{ start: 0.5, end: 3.9, text: 'Hello there, and welcome to the show.' }]);
    expect(embedded).toBe(true);
    const sub = streams(disk(path)).find((s) => s.codec_type === 'subtitle')!;
    expect(sub.codec_name).toBe('webvtt');
    expect(sub.tags?.language).toBe('eng');
    expect(sub.disposition.default).toBe(1);
    expect(readdirSync(disk(V)).sort()).toEqual(['clip.mkv', 'clip.mkv.captions.vtt', 'clip.mkv.transcript.json']);
    expect(readPending()).toEqual([]);
    expect(await readEmbeddedCaptions(path)).toEqual([{ start: 0.5, end: 3.9, text: 'Hello there, and welcome to the show.' }]);
  });

  it('embeds mov_text in .mp4, replacing an earlier stream, and carries hostile names and text as they are', async () => {
    const path = `${V}/we;ird [0:v] 'name',subtitles=x.mp4`;
    put(path, 'mp4');
    // FFmpeg writes "<" unescaped when it turns a stream back into WebVTT, so no angle brackets here.
    const hostile = "Fish & chips;[1:s]'drawtext=text=x',subtitles=y";
    await applyCaptions(path, [{ start: 1, end: 2, text: 'first' }], { language: 'fr' });
    await applyCaptions(path, [{ start: 1, end: 2.5, text: hostile }], { language: 'de-DE' });
    const subs = streams(disk(path)).filter((s) => s.codec_type === 'subtitle');
    expect(subs.map((s) => [s.codec_name, s.tags?.language])).toEqual([['mov_text', 'deu']]);
    await t.lib.remove(`${path}.captions.vtt`);
    expect(await captionsToEdit(path)).toEqual([{ start: 1, end: 2.5, text: hostile }]);
    expect(await adoptEmbeddedCaptions(path)).toBe(true);
    expect(await adoptEmbeddedCaptions(path)).toBe(false);
  });

  it("keeps the sidecar and leaves an .avi as it is: it can't hold captions", async () => {
    const path = `${V}/clip.avi`;
    put(path, 'avi');
    const before = execFileSync('/usr/bin/md5sum', [disk(path)]).toString();
    expect(await applyCaptions(path, [{ start: 1, end: 2, text: 'x' }])).toBe(false);
    expect(execFileSync('/usr/bin/md5sum', [disk(path)]).toString()).toBe(before);
    expect(await t.lib.exists(`${path}.captions.vtt`)).toBe(true);
    const { embedCaptions } = await import('../../../../src/media/captions/pipeline');
    await expect(embedCaptions(path, 'en')).rejects.toThrow("This format can't hold a captions track.");
  });
});

describe('drafting and checking', () => {
  it('drafts from the transcript or a script, and notes places and a wrong script', async () => {
    const path = `${V}/clip.mkv`;
    put(path, 'mkv');
    await writeTranscript(path, HELLO);
    expect((await draftCaptions(path, null)).cues.map((c) => c.text)).toEqual(['Hello there, and welcome to the show.']);
    await t.lib.writeText('Scripts/Show.md', 'Hello there, and **welcome** to the show. [pause] Goodbye, and thanks for all the fish.');
    const draft = await captionRecording(path, 'Scripts/Show.md');
    expect(draft.cues.map((c) => c.text)).toEqual(['Hello there, and welcome to the show.']);
    expect(draft.unspoken).toBe(7);
    expect(draft.wrongScript).toBe(false);
    expect(draft.embedded).toBe(true);
    expect((await readSkipped(path)).map((p) => [p.kind, p.text])).toEqual([['skipped', 'Goodbye, and thanks for all the fish.']]);
    await writeTranscript(path, { language: 'en', duration: 6, segments: [] });
    await expect(draftCaptions(path, null)).rejects.toThrow('No speech was found to caption.');
  });

  it('checks captions, writes the record and warns before publishing', async () => {
    const path = `${V}/clip.mkv`;
    put(path, 'mkv');
    expect(await wrapUpWarning(path)).toEqual({ unchecked: true, text: expect.stringContaining("hasn't been checked for speech") });
    const long = transcript([[0.5, 'Hello'], [1, 'there.'], [3, 'This'], [3.4, 'part'], [3.8, 'has'], [4.2, 'no'], [4.6, 'caption'], [5, 'at'], [5.4, 'all.']]);
    await writeTranscript(path, long);
    expect((await wrapUpWarning(path))?.text).toBe(
      "This video has no captions, so people who are deaf or hard of hearing, or watching without sound, will miss what's said. To add them, use Captions under the video.",
    );
    await applyCaptions(path, [{ start: 0.5, end: 1.4, text: 'Hello there.' }]);
    expect(await wrapUpWarning(path)).toEqual({ unchecked: false, text: '1 stretch of speech (3 s) is missing from the captions. Captions › Check captions shows where.' });
    const check = await checkCaptions(path);
    expect(check.captions).toBe('app');
    expect(check.record.flags.map((f) => [f.kind, f.heard])).toEqual([['uncaptioned', 'This part has no caption at all.']]);
    expect(checkStatus(await readCheckRecord(path), check.cues)).toBe('review');
    expect(check.speechSeconds).toBeCloseTo(0.9 + 2.8, 6);
    await writeTranscript(path, transcript([]));
    await t.lib.remove(`${path}.captions.vtt`);
    expect(await wrapUpWarning(path, false)).toBeNull();
  });
});
