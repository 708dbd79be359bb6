// The box filter on a real fragmented MP4 carrying the faults of WebKitGTK's recorder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Mp4Repair } from '../../../src/media/mp4Repair';

const run = promisify(execFile);
let dir: string;

function topBoxes(bytes: Uint8Array): { type: string; bytes: Uint8Array }[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: { type: string; bytes: Uint8Array }[] = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    const size = view.getUint32(at);
    out.push({ type: String.fromCharCode(...bytes.subarray(at + 4, at + 8)), bytes: bytes.subarray(at, at + size) });
    at += size;
  }
  return out;
}

function join_(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

async function decodeErrors(file: string): Promise<string> {
  const r = await run('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'], { maxBuffer: 64 << 20 }).catch((e) => e);
  return String(r.stderr ?? '').trim();
}

async function videoFrames(file: string): Promise<number> {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v', '-show_entries',
    'stream=nb_read_frames', '-of', 'csv=p=0', file]);
  return Number(stdout.trim());
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'mp4repair-'));
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30', '-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=48000', '-t', '2', '-c:v', 'libx264', '-preset', 'veryfast', '-g', '10', '-pix_fmt',
    'yuv420p', '-c:a', 'aac', '-movflags', 'frag_keyframe+empty_moov', join(dir, 'clean.mp4')]);
});
afterAll(() => rm(dir, { recursive: true, force: true }));

describe('Mp4Repair on a recorded file', () => {
  it('turns a file with a repeated ftyp, a doubled moof and a trailing moof into one that decodes whole', async () => {
    const clean = new Uint8Array(await readFile(join(dir, 'clean.mp4')));
    const boxes = topBoxes(clean);
    const moofs = boxes.flatMap((b, i) => (b.type === 'moof' ? [i] : []));
    expect(moofs.length).toBeGreaterThan(3);
    const faulty: Uint8Array[] = [];
    boxes.forEach((b, i) => {
      if (i === moofs[1]) faulty.push(boxes[0].bytes); // the ftyp again
      if (i === moofs[2]) faulty.push(b.bytes); // the moof twice
      faulty.push(b.bytes);
    });
    faulty.push(boxes[moofs.at(-1)!].bytes); // a moof with no mdat after it
    const bytes = join_(faulty);
    await writeFile(join(dir, 'faulty.mp4'), bytes);

    // The recorder's pieces don't follow box boundaries.
    const repair = new Mp4Repair();
    const written: Uint8Array[] = [];
    for (let at = 0; at < bytes.length; at += 7919) written.push(repair.push(bytes.subarray(at, at + 7919)));
    repair.end();
    await writeFile(join(dir, 'repaired.mp4'), join_(written));

    expect(await decodeErrors(join(dir, 'faulty.mp4'))).not.toBe('');
    expect(await decodeErrors(join(dir, 'repaired.mp4'))).toBe('');
    expect(await videoFrames(join(dir, 'repaired.mp4'))).toBe(await videoFrames(join(dir, 'clean.mp4')));
  });
});
