// Reading when a recording's first frame was captured from its fragments and their arrival.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FragmentClock, MediaLine, fragmentSpan, readTracks } from '../../../src/media/recorder/fragmentClock';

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

  it('places moments in the file from pieces however they are cut', () => {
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
      expect(clock.mediaAt(first + 40)).toBeCloseTo(0, 2);
      expect(clock.mediaAt(first + 1540)).toBeCloseTo(1.5, 2);
    }
  });

  it('tells when every track has delivered up to a moment, and not before a fragment arrives after it', () => {
    const boxes = topBoxes(file);
    const clock = new FragmentClock();
    expect(clock.caughtUp(1000)).toBe(false);
    // The fragments arrive one a second from 2 000 ms, each with its second of media.
    let arrival = 1000;
    for (const b of boxes) {
      if (b.type === 'moof') arrival += 1000;
      clock.push(file.subarray(b.at, b.at + b.size), arrival);
      if (b.type === 'moof' && arrival === 3000) {
        expect(clock.caughtUp(2500)).toBe(true);
        expect(clock.caughtUp(3500)).toBe(false);
      }
    }
    expect(clock.caughtUp(4500)).toBe(true);
    expect(clock.caughtUp(arrival + 1)).toBe(false);
  });
});

describe('the line through the fragments', () => {
  // Fragments as [arrival ms, media start s, media end s], a moment (ms) → its media time (s).
  const realTime: [number, number, number][] = [[2040, 0, 1], [3040, 1, 2]];
  it.each([
    ['before the first fragment, back at real time', realTime, 1540, 0.5],
    ['never before the file', realTime, 500, 0],
    ['between fragments', realTime, 2540, 1.5],
    ['past the last fragment, on at real time', realTime, 4040, 3],
    ['devices at half speed', [[2000, 0, 1], [4000, 1, 2], [6000, 2, 3]], 5000, 2.5],
    ['a piece arriving with nothing new changes nothing', [[2000, 0, 1], [2600, 0.5, 1], [3000, 1, 2]], 2500, 1.5],
    ['one arrival with two fragments counts the later', [[2000, 0, 1], [2000, 1, 2]], 2000, 2],
    ['a file starting past zero (sound first, picture later)', [[2000, 0.5, 1.5], [2100, 0, 1]], 2000, 1.5],
    ['a late first piece is placed by the later, quicker ones', [[2500, 0, 1], [3100, 1, 2], [4100, 2, 3]], 2500, 1.4],
    ['nothing read', [], 2000, null],
  ] as [string, [number, number, number][], number, number | null][])('%s', (_, rows, t, want) => {
    const line = new MediaLine();
    for (const [arrivedAt, start, end] of rows) line.add({ arrivedAt, start, end });
    const got = line.at(t);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 6);
  });
});

describe('outside bytes', () => {
  it('never throws and reads nothing from bytes that are not boxes', () => {
    fc.assert(
      fc.property(fc.array(fc.uint8Array({ maxLength: 64 }), { maxLength: 8 }), (pieces) => {
        const clock = new FragmentClock();
        for (const p of pieces) clock.push(p, 0);
        const v = clock.mediaAt(500);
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
        const got = clock.mediaAt(900);
        expect(got === null || !Number.isNaN(got)).toBe(true);
      }),
      { numRuns: 200 },
    );
  });
});
