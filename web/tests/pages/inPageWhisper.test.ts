// Whisper inside the page, on the real transformers.js and onnxruntime-web, with a generated
// random-weight model served under "/models/": the browser recogniser hears Chromium's fake
// microphone playing espeak-ng speech, and files are transcribed in 30 s windows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import type { Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromiumArgs } from './globalSetup';
import { serveDist } from './server';
import { makeWhisperTestModel } from '../support/whisperOnnxModel';
import { whisperModel } from '../../src/speech/whisper/model';
import type { Transcript } from '../../src/speech/transcripts/types';

const dir = mkdtempSync(join(tmpdir(), 'quorvel-whisper-page-'));
const model = makeWhisperTestModel();
const modelBase = `/models/${whisperModel.id}/resolve/${whisperModel.revision}/`;
const fetched: string[] = [];
let server: Server;
let url: string;
let browser: Browser;
let page: Page;

function fixtures() {
  const speech = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', join(dir, 'said.wav'), 'Good morning, and welcome to the show. Today we talk about rivers and bridges.']);
  // Quiet before and after the words, at a common device rate; Chromium plays the file in a loop.
  execFileSync('sox', [join(dir, 'said.wav'), '-r', '48000', '-c', '1', '-b', '16', speech, 'pad', '1', '3']);
  execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=44100:duration=70', '-ac', '2', join(dir, 'long.wav')]);
  execFileSync('ffmpeg', ['-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x64:rate=5:duration=1', '-c:v', 'libvpx', join(dir, 'mute.webm')]);
  return speech;
}

beforeAll(async () => {
  const speech = fixtures();
  ({ server, url } = await serveDist(resolve(import.meta.dirname, '../../dist'), 0, '127.0.0.1', (req, res) => {
    const path = decodeURIComponent((req.url ?? '').split('?')[0]);
    if (path.startsWith('/fixtures/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(readFileSync(join(dir, path.slice('/fixtures/'.length).replace(/[^\w.-]/g, ''))));
      return true;
    }
    if (!path.startsWith('/models/')) return false;
    const file = path.startsWith(modelBase) ? model.files.get(path.slice(modelBase.length)) : undefined;
    fetched.push(path);
    if (!file) {
      res.writeHead(404).end();
      return true;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(file.length) });
    res.end(file);
    return true;
  }));
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...chromiumArgs, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${speech}`],
    timeout: 60_000,
  });
  page = await (await browser.newContext()).newPage();
  await page.goto(`${url}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
  rmSync(dir, { recursive: true, force: true });
});

const inPage = <T, A = null>(fn: (s: any, arg: A) => Promise<T> | T, arg?: A): Promise<T> =>
  page.evaluate(`(async () => (${fn.toString()})(await window.quorvelServices(), ${JSON.stringify(arg ?? null)}))()`) as Promise<T>;

describe('live recognition in the page', () => {
  it('downloads the model once, listens, hears partials and finals, and ends idle after the last pass', async () => {
    expect(await inPage((s) => s.inPageWhisper.isWhisperModelCached())).toBe(false);
    await inPage((s) => {
      const w = window as any;
      w.__events = [];
      const log = (kind: string) => (value: unknown) => w.__events.push([kind, value instanceof Error ? value.message : value]);
      w.__recognizer = new s.BrowserRecognizer({
        onStateChange: log('state'),
        onPartial: log('partial'),
        onFinal: log('final'),
        onError: log('error'),
        onStatus: log('status'),
      });
      w.__recognizer.setEngine('whisper');
      w.__recognizer.setLanguage('en-US');
      return w.__recognizer.start();
    });
    expect(await inPage((s) => (window as any).__recognizer.backend)).toBe('web-whisper');
    await page.waitForFunction(() => (window as any).__events.some((e: [string, unknown]) => e[0] === 'final'), null, { timeout: 90_000, polling: 100 });
    await inPage(() => (window as any).__recognizer.stop());
    await page.waitForFunction(() => (window as any).__events.at(-1)?.[1] === 'idle', null, { timeout: 60_000, polling: 100 });
    const events: [string, unknown][] = await inPage(() => (window as any).__events);
    const kinds = events.map((e) => (e[0] === 'state' ? e[1] : e[0]));
    expect(kinds[0]).toBe('starting');
    expect(events[1]).toEqual(['status', 'Downloading the speech model, 139 MB (once)…']);
    expect(events.some(([k, v]) => k === 'status' && /^Downloading the speech model, 139 MB \(once\)… \d+%$/.test(String(v)))).toBe(true);
    const listening = kinds.indexOf('listening');
    expect(listening).toBeGreaterThan(0);
    expect(kinds.indexOf('partial')).toBeGreaterThan(listening);
    expect(kinds.indexOf('final')).toBeGreaterThan(listening);
    // Stopping, then (after the worker's last pass and "stopped") idle, with nothing but finals and the cleared status between.
    const stopping = kinds.lastIndexOf('stopping');
    expect(stopping).toBeGreaterThan(listening);
    expect(kinds.slice(stopping + 1, -1).every((k) => k === 'final' || k === 'status')).toBe(true);
    expect(kinds.at(-1)).toBe('idle');
    expect(kinds).not.toContain('error');
    expect(await inPage((s) => s.inPageWhisper.isWhisperModelCached())).toBe(true);
    // Every model file came from the page's own "/models/" and nothing else was asked for.
    expect(fetched.every((p) => p.startsWith(modelBase))).toBe(true);
  }, 180_000);

  it('a session on the live worker ends with "stopped" after its last final, reading the model from the cache', async () => {
    const before = fetched.length;
    const order: string[] = await inPage(async (s) => {
      const seen: string[] = [];
      const wav = await (await fetch('/fixtures/speech.wav')).arrayBuffer();
      const pcm = new Int16Array(wav.slice(44));
      await new Promise<void>((done) => {
        const handle = s.inPageWhisper.listenInBrowser('en', {
          onModel: () => seen.push('model'),
          onListening: () => {
            seen.push('listening');
            for (let at = 0; at < pcm.length; at += 4_800) {
              handle.audio(Float32Array.from(pcm.subarray(at, at + 4_800), (v) => v / 32_768), 48_000);
            }
            setTimeout(() => handle.stop(), 500);
          },
          onPartial: () => seen.push('partial'),
          onFinal: () => seen.push('final'),
          onPass: () => seen.push('pass'),
          onError: (m: string) => seen.push(`error:${m}`),
          onStopped: () => {
            seen.push('stopped');
            done();
          },
        });
      });
      return seen;
    });
    expect(order).not.toContain('model');
    expect(order[0]).toBe('listening');
    expect(order).toContain('pass');
    expect(order).toContain('final');
    expect(order.at(-1)).toBe('stopped');
    expect(order.filter((e) => e.startsWith('error'))).toEqual([]);
    expect(fetched.length).toBe(before);
  }, 120_000);
});

describe('file transcription in the page', () => {
  it('runs a 70 s file in three 30 s windows and gives increasing segment and word times inside the file', async () => {
    const { transcript, progress } = await inPage(async (s) => {
      const blob = await (await fetch('/fixtures/long.wav')).blob();
      const progress: string[] = [];
      const transcript = await s.inPageWhisper.transcribeInBrowser(blob, { onProgress: (p: any) => progress.push(`${p.step}:${p.fraction === null ? null : p.fraction.toFixed(3)}`) });
      return { transcript, progress };
    });
    const t = transcript as Transcript;
    expect(Object.keys(t)).toEqual(['language', 'duration', 'segments']);
    expect(t.language).toBe('en');
    expect(t.duration).toBe(70);
    expect(progress[0]).toBe('decoding:null');
    expect(progress.filter((p) => p.startsWith('transcribing'))).toEqual(['transcribing:0.000', 'transcribing:0.429', 'transcribing:0.857', 'transcribing:1.000']);
    expect(t.segments.length).toBeGreaterThanOrEqual(3);
    let last = 0;
    for (const seg of t.segments) {
      expect(Object.keys(seg)).toEqual(['start', 'end', 'text', 'words']);
      expect(seg.start).toBeGreaterThanOrEqual(last);
      expect(seg.end).toBeGreaterThanOrEqual(seg.start);
      expect(seg.end).toBeLessThanOrEqual(t.duration);
      expect(seg.text).toBe(seg.words.map((w) => w.text).join(' '));
      for (const w of seg.words) {
        expect(w.start).toBeGreaterThanOrEqual(last);
        expect(w.end).toBeGreaterThanOrEqual(w.start);
        expect(w.end).toBeLessThanOrEqual(t.duration);
        expect(w.probability).toBe(1);
        last = w.start;
      }
      last = seg.start;
    }
    // Each window said something.
    for (const base of [0, 30, 60]) expect(t.segments.some((s) => s.start >= base && s.start < base + 30)).toBe(true);
  }, 180_000);

  it('answers a file without sound, and a cancel while decoding, in words; the next transcription still works', async () => {
    const results = await inPage(async (s) => {
      const out: string[] = [];
      const mute = await (await fetch('/fixtures/mute.webm')).blob();
      await s.inPageWhisper.transcribeInBrowser(mute).catch((e: Error) => out.push(e.message));
      const long = await (await fetch('/fixtures/long.wav')).blob();
      const controller = new AbortController();
      const cancelled = s.inPageWhisper.transcribeInBrowser(long, {
        signal: controller.signal,
        onProgress: (p: any) => p.step === 'decoding' && p.fraction !== null && controller.abort(),
      });
      await cancelled.catch((e: Error) => out.push(e.message));
      const again = await s.inPageWhisper.transcribeInBrowser(long.slice(0, 44 + 16_000 * 4 * 5, 'audio/wav'));
      out.push(`segments:${again.segments.length > 0}`);
      return out;
    });
    expect(results).toEqual(['This file has no sound to transcribe.', 'Transcription was cancelled.', 'segments:true']);
  }, 180_000);
});
