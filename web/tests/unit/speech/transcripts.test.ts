// The transcription pipeline in the desktop app: the real FFmpeg makes the scratch file, a
// stand-in of the speech plugin transcribes it; the sidecar, the scripts and the store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { testLibrary, type TestLibrary } from '../../support/libraryHost';
import { memoryStorage } from '../../support/memoryStorage';
import { installNodeShell, SYSTEM_FFMPEG, type NodeShell } from '../../support/nodeShell';
import {
  TranscriptStore,
  progressLabel,
  savedOrNewTranscript,
  scratchConversionArgs,
  scriptFromRecording,
  scriptTextFromRecording,
  textFromMedia,
  transcribeRecording,
  type Transcript,
} from '../../../src/speech/transcripts';
import { draftCaptions } from '../../../src/media/captions/pipeline';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

let fixtures: string;
const clip = () => join(fixtures, 'talk.mp4');
const silentVideo = () => join(fixtures, 'mute.mp4');

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), 'quorvel-transcripts-'));
  const ff = (...args: string[]) => execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
  ff('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=3',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '2', '-shortest', clip());
  ff('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', silentVideo());
});
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

const said: Transcript = {
  language: 'en',
  duration: 3,
  segments: [
    { start: 0, end: 1.2, text: 'Hello there.', words: [{ start: 0, end: 0.5, text: 'Hello', probability: 0.9 }, { start: 0.5, end: 1.2, text: 'there.', probability: 0.8 }] },
    { start: 3.0, end: 3.5, text: 'Again.', words: [{ start: 3.0, end: 3.5, text: 'Again.', probability: 0.7 }] },
  ],
};

/** The speech plugin's transcription commands over a scratch folder, as the host answers them. */
function speechPlugin(t: TestLibrary) {
  const scratchDir = join(t.fs.libraryDir, '..', 'cache', 'transcribe');
  mkdirSync(scratchDir, { recursive: true });
  let counter = 0;
  const plugin = {
    scratchDir,
    runs: [] as { samples: number; keepFillers: boolean }[],
    cancels: 0,
    /** Holds the next transcription until released; cancels end it as the plugin does. */
    hold: null as null | { release: () => void; started: Promise<void> },
  };
  let cancelRun: (() => void) | null = null;
  t.host.handle('plugin:speech|transcription_scratch_path', () => join(scratchDir, `${++counter}.f32`));
  t.host.handle('plugin:speech|cancel_transcription', () => {
    plugin.cancels++;
    cancelRun?.();
    return null;
  });
  t.host.handle('plugin:speech|transcribe_file', async (args, call) => {
    const bytes = readFileSync(args.path);
    unlinkSync(args.path);
    plugin.runs.push({ samples: bytes.length / 4, keepFillers: args.keepFillers });
    const send = call.channel(args.onEvent);
    send({ type: 'modelProgress', downloadedBytes: 50, totalBytes: 100 });
    send({ type: 'progress', percent: 50 });
    if (plugin.hold) {
      const held = plugin.hold;
      plugin.hold = null;
      await new Promise<void>((resolve, reject) => {
        cancelRun = () => reject(new Error('Transcription was cancelled.'));
        held.release = resolve;
        (held as unknown as { notify: () => void }).notify();
      });
    }
    return args.keepFillers ? { ...said, timing: 'speech' } : said;
  });
  return plugin;
}

function holdNext(plugin: ReturnType<typeof speechPlugin>) {
  let notify!: () => void;
  const started = new Promise<void>((r) => (notify = r));
  const hold = { release: () => {}, started, notify };
  plugin.hold = hold;
  return hold;
}

let t: TestLibrary;
let shell: NodeShell;
let plugin: ReturnType<typeof speechPlugin>;
beforeEach(() => {
  t = testLibrary();
  vi.stubGlobal('localStorage', memoryStorage());
  shell = installNodeShell(t.host);
  plugin = speechPlugin(t);
});
afterEach(async () => {
  await shell.dispose();
  t.dispose();
});

function putRecording(path: string, from = clip()) {
  const file = join(t.fs.libraryDir, path);
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, readFileSync(from));
  return file;
}

describe('transcribing a recording in the desktop app', () => {
  it('converts to 16 kHz mono floats, transcribes the scratch file and keeps the transcript beside the recording', async () => {
    const file = putRecording('Recordings/Video/Talk.mp4');
    const steps: string[] = [];
    const got = await transcribeRecording('Recordings/Video/Talk.mp4', { onProgress: (p) => steps.push(`${p.step}:${p.fraction}`) });
    expect(got).toEqual(said);
    expect(shell.spawned).toEqual([scratchConversionArgs(file, join(plugin.scratchDir, '1.f32'))]);
    // Three seconds of mono 16 kHz samples, give or take the codec's priming.
    expect(plugin.runs[0].samples).toBeGreaterThan(16_000 * 2.9);
    expect(plugin.runs[0].samples).toBeLessThan(16_000 * 3.1);
    expect(readdirSync(plugin.scratchDir)).toEqual([]);
    expect(JSON.parse(readFileSync(`${file}.transcript.json`, 'utf8'))).toEqual(said);
    expect(readFileSync(`${file}.transcript.json`, 'utf8')).not.toContain('\n');
    expect(steps[0]).toBe('decoding:null');
    expect(steps.slice(-3)).toEqual(['transcribing:0', 'downloading model:0.5', 'transcribing:0.5']);
  });

  it('drafts captions of a recording without a transcript from a new one, kept beside it', async () => {
    const file = putRecording('Recordings/Video/Talk.mp4');
    const steps: string[] = [];
    const draft = await draftCaptions('Recordings/Video/Talk.mp4', null, { onProgress: (step) => steps.push(step) });
    expect(draft.cues.map((c) => c.text).join(' ')).toBe('Hello there. Again.');
    expect(plugin.runs).toHaveLength(1);
    expect(JSON.parse(readFileSync(`${file}.transcript.json`, 'utf8'))).toEqual(said);
    expect(steps).toContain('transcribing');
    expect(steps.at(-1)).toBe('captioning');
  });

  it('transcribes twice when asked twice, but reads the kept transcript for the saved-or-new rule', async () => {
    putRecording('Recordings/Video/Talk.mp4');
    await transcribeRecording('Recordings/Video/Talk.mp4');
    await transcribeRecording('Recordings/Video/Talk.mp4');
    expect(plugin.runs).toHaveLength(2);
    expect(await savedOrNewTranscript('Recordings/Video/Talk.mp4')).toEqual(said);
    expect(await scriptTextFromRecording('Recordings/Video/Talk.mp4')).toBe('Hello there.\n\nAgain.');
    expect(plugin.runs).toHaveLength(2);
  });

  it.each([
    ['no sidecar', null],
    ['damaged JSON', '{"language":'],
    ['JSON null', 'null'],
  ])('transcribes anew when the sidecar reads as none (%s)', async (_name, sidecar) => {
    const file = putRecording('Recordings/Audio/Note.mp4');
    if (sidecar !== null) writeFileSync(`${file}.transcript.json`, sidecar);
    expect(await savedOrNewTranscript('Recordings/Audio/Note.mp4')).toEqual(said);
    expect(plugin.runs).toHaveLength(1);
  });

  it('answers a file without sound and a damaged file in words, leaving no sidecar', async () => {
    const mute = putRecording('Recordings/Video/Mute.mp4', silentVideo());
    await expect(transcribeRecording('Recordings/Video/Mute.mp4')).rejects.toThrow('This file has no sound to transcribe.');
    expect(existsSync(`${mute}.transcript.json`)).toBe(false);
    const broken = join(t.fs.libraryDir, 'Recordings/Video/Broken.mp4');
    writeFileSync(broken, 'not a video at all');
    await expect(transcribeRecording('Recordings/Video/Broken.mp4')).rejects.toThrow(/^Couldn't read the audio: .*Invalid data/s);
    expect(existsSync(`${broken}.transcript.json`)).toBe(false);
    expect(plugin.runs).toHaveLength(0);
  });

  it('cancels the plugin when aborted during transcription and keeps no sidecar or scratch file', async () => {
    const file = putRecording('Recordings/Video/Talk.mp4');
    const hold = holdNext(plugin);
    const controller = new AbortController();
    const run = transcribeRecording('Recordings/Video/Talk.mp4', { signal: controller.signal });
    await hold.started;
    controller.abort();
    await expect(run).rejects.toThrow('Transcription was cancelled.');
    expect(plugin.cancels).toBe(1);
    expect(existsSync(`${file}.transcript.json`)).toBe(false);
    expect(readdirSync(plugin.scratchDir)).toEqual([]);
  });

  it('turns picked files into script text and recordings into Markdown scripts', async () => {
    expect(await textFromMedia(clip())).toBe('Hello there.\n\nAgain.');
    putRecording('Recordings/Video/Interview 2024.mp4');
    expect(await scriptFromRecording('Recordings/Video/Interview 2024.mp4')).toBe('Scripts/Interview 2024.md');
    expect(await scriptFromRecording('Recordings/Video/Interview 2024.mp4', { name: '  Talk  ' })).toBe('Scripts/Talk.md');
    expect(await scriptFromRecording('Recordings/Video/Interview 2024.mp4', { name: 'Talk' })).toBe('Scripts/Talk (2).md');
    expect(readFileSync(join(t.fs.libraryDir, 'Scripts/Talk.md'), 'utf8')).toBe('Hello there.\n\nAgain.\n');
    // Captions win over the transcript.
    const file = join(t.fs.libraryDir, 'Recordings/Video/Interview 2024.mp4');
    writeFileSync(`${file}.captions.vtt`, 'WEBVTT\n\n00:00.000 --> 00:01.000\n<b>Captioned</b> &amp; told\n');
    expect(await scriptTextFromRecording('Recordings/Video/Interview 2024.mp4')).toBe('Captioned & told');
    expect(plugin.runs).toHaveLength(2);
  });
});

describe('the transcript store', () => {
  it('reads, makes with progress, and drops the result of a stopped run without an error', async () => {
    const file = putRecording('Recordings/Video/Talk.mp4');
    const store = new TranscriptStore();
    await store.load('Recordings/Video/Talk.mp4');
    expect(store.transcript).toBeNull();
    await store.transcribe();
    expect(store.transcript).toEqual(said);
    expect(store.transcribing).toBeNull();

    rmSync(`${file}.transcript.json`);
    await store.load('Recordings/Video/Talk.mp4');
    const hold = holdNext(plugin);
    const running = store.transcribe();
    await hold.started;
    expect(store.transcribing?.progress.step).toBe('transcribing');
    store.stop();
    await running;
    expect(store.error).toBeNull();
    expect(store.transcribing).toBeNull();
    expect(existsSync(`${file}.transcript.json`)).toBe(false);
  });

  it('keeps a failure in error, and a store for fillers reports a transcript without fitted times as outdated', async () => {
    const file = putRecording('Recordings/Video/Mute.mp4', silentVideo());
    const store = new TranscriptStore();
    await store.load('Recordings/Video/Mute.mp4');
    await store.transcribe();
    expect(store.error).toBe('This file has no sound to transcribe.');

    writeFileSync(`${file}.fillers.json`, JSON.stringify(said));
    const fillers = new TranscriptStore({ keepFillers: true });
    await fillers.load('Recordings/Video/Mute.mp4');
    expect(fillers.outdated).toBe(true);
    expect(fillers.transcript).toBeNull();
    writeFileSync(`${file}.fillers.json`, JSON.stringify({ ...said, timing: 'speech' }));
    await fillers.load('Recordings/Video/Mute.mp4');
    expect(fillers.outdated).toBe(false);
    expect(fillers.transcript?.timing).toBe('speech');
  });

  it('drops a late result after another recording was loaded', async () => {
    putRecording('Recordings/Video/Talk.mp4');
    putRecording('Recordings/Video/Other.mp4');
    const store = new TranscriptStore();
    await store.load('Recordings/Video/Talk.mp4');
    const hold = holdNext(plugin);
    const running = store.transcribe();
    await hold.started;
    await store.load('Recordings/Video/Other.mp4');
    hold.release();
    await running;
    expect(store.path).toBe('Recordings/Video/Other.mp4');
    expect(store.transcript).toBeNull();
    expect(store.error).toBeNull();
  });
});

describe('progress labels', () => {
  it.each([
    [{ step: 'decoding', fraction: null }, 'Reading the audio…'],
    [{ step: 'downloading model', fraction: 0.2 }, 'Downloading the speech model (once)…'],
    [{ step: 'downloading model', fraction: 0.2, totalBytes: 147_951_465 }, 'Downloading the speech model, 148 MB (once)…'],
    [{ step: 'transcribing', fraction: 0.5 }, 'Transcribing…'],
    [{ step: 'checking', fraction: null }, 'Transcribing…'],
  ] as const)('%o', (progress, label) => {
    expect(progressLabel(progress)).toBe(label);
  });
});

it('the scratch files are FFmpeg floats: 4 bytes per 16 kHz sample', () => {
  const out = join(fixtures, 'probe.f32');
  execFileSync(SYSTEM_FFMPEG, scratchConversionArgs(clip(), out));
  expect(statSync(out).size % 4).toBe(0);
});
