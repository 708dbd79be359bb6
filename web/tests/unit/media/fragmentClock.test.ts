// Reading when a recording's first frame was captured from its fragments and their arrival.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FragmentClock, StartBound, fragmentSpan, readTracks } from '../../../src/media/recorder/fragmentClock';

let dir: string;
let file: Uint8Array;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-fragclock-'));
  const out = join(dir, 'frag.mp4');
  // A 4 s recording in 1 s fragments, like the engine's: 30 fps video and 48 kHz sound.
  execFileSync('ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=30:duration=4', '-f', 'lavfi', '-i', 'sine=duration=4:sample_rate=48000',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '30', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
    '-movflags', 'frag_keyframe+empty_moov+default_base_moof', '-frag_duration', '1000000', out]);
  file = new Uint8Array(readFileSync(out));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function topBoxes(b: Uint8Array): { type: string; at: number; size: number }[] {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const out = [];
  for (let at = 0; at + 8 <= b.length; ) {
    const size = view.getUint32(at);
    out.push({ type: String.fromCharCode(...b.subarray(at + 4, at + 8)), at, size });
    at += size;
  }
  return out;
}

describe('the fragments of a real fragmented MP4', () => {
  it('gives each track its timescale and each fragment its span, ending at the media end', () => {
    const boxes = topBoxes(file);
    const moov = boxes.find((b) => b.type === 'moov')!;
    const tracks = readTracks(file, moov.at + 8, moov.at + moov.size);
    expect([...tracks.values()].map((t) => t.scale).sort((a, b) => a - b)).toEqual([15360, 48000]);
    const spans = boxes.filter((b) => b.type === 'moof').map((b) => fragmentSpan(file, tracks, b.at + 8, b.at + b.size)!);
    expect(spans.length).toBeGreaterThanOrEqual(4);
    expect(spans[0].start).toBeCloseTo(0, 2);
    for (let i = 1; i < spans.length; i++) expect(spans[i].start).toBeGreaterThanOrEqual(spans[i - 1].start);
    expect(Math.max(...spans.map((s) => s.end))).toBeCloseTo(4, 1);
  });

  it('finds the first frame from pieces however they are cut, later arrivals not mattering', () => {
    const boxes = topBoxes(file).filter((b) => b.type === 'moof');
    // The engine started at 10 000 ms and its first frame came at 11 200; each fragment
    // arrives 40 ms after its media ends, the third one late.
    const first = 11_200;
    const tracks = (() => {
      const moov = topBoxes(file).find((b) => b.type === 'moov')!;
      return readTracks(file, moov.at + 8, moov.at + moov.size);
    })();
    const ends = boxes.map((b) => fragmentSpan(file, tracks, b.at + 8, b.at + b.size)!.end);
    const arrival = (i: number) => first + ends[i] * 1000 + (i === 2 ? 900 : 40);
    for (const cut of [1, 7, 4096, file.length]) {
      const clock = new FragmentClock();
      // A piece arrives when the last fragment it completes is ready.
      const endOf = boxes.map((b) => b.at + b.size);
      for (let at = 0; at < file.length; at += cut) {
        const piece = file.subarray(at, Math.min(file.length, at + cut));
        const done = endOf.filter((e) => e <= at + piece.length).length - 1;
        clock.push(piece, arrival(Math.max(0, done)));
      }
      expect(clock.firstFrameAt).toBeCloseTo(first + 40, 0);
    }
  });
});

describe('the bound over fragments', () => {
  // Each row: fragments as [arrival ms, media start s, media end s] → the first frame's time.
  it.each([
    ['one fragment', [[2000, 0, 1]], 1000],
    ['the least delayed fragment wins', [[2300, 0, 1], [3040, 1, 2], [4500, 2, 3]], 1040],
    ['a file starting past zero (audio first, video later)', [[2500, 0.5, 1.5], [2200, 0, 1]], 1000],
    ['a stalled engine delivering late never moves the bound earlier', [[1990, 0, 1], [9000, 1, 2]], 990],
    ['nothing read', [], null],
  ] as [string, [number, number, number][], number | null][])('%s', (_, rows, want) => {
    const bound = new StartBound();
    for (const [arrivedAt, start, end] of rows) bound.add({ arrivedAt, start, end });
    expect(bound.value).toBe(want);
  });
});

describe('outside bytes', () => {
  it('never throws and reads nothing from bytes that are not boxes', () => {
    fc.assert(
      fc.property(fc.array(fc.uint8Array({ maxLength: 64 }), { maxLength: 8 }), (pieces) => {
        const clock = new FragmentClock();
        for (const p of pieces) clock.push(p, 0);
        const v = clock.firstFrameAt;
        expect(v === null || Number.isFinite(v)).toBe(true);
      }),
    );
  });

  it('never throws on a real file with bytes changed', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { minLength: 1, maxLength: 6 }), (changes) => {
        const bytes = file.slice(0, 4096);
        for (const [at, v] of changes) bytes[at % bytes.length] = v;
        const clock = new FragmentClock();
        clock.push(bytes, 1000);
        const got = clock.firstFrameAt;
        expect(got === null || !Number.isNaN(got)).toBe(true);
      }),
      { numRuns: 200 },
    );
  });
});
