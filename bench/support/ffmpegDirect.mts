// What the media benchmarks compare the app against: FFmpeg run straight from Node, and the
// median and number format their figures print with.
import { spawn } from 'node:child_process';

export const FFMPEG = '/usr/bin/ffmpeg';

export function ffmpegDirect(args: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(FFMPEG, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr!.resume();
    child.once('error', reject);
    child.once('close', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg exited ${code}`))));
  });
}

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
export const fmt = (n: number, d = 2) => n.toFixed(d);
