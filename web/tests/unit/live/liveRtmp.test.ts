// The argument lists a page sends to the live engine, run as the engine runs them (encoder
// piped into one sender per destination) against a private nginx-rtmp on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { createServer as createTcp, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { H264_ENCODERS } from '../../../src/media/encoders';
import { buildEncoderArgs, buildSenderArgs } from '../../../src/live/liveArgs';
import { liveErrorText } from '../../../src/live/liveStatus';
import type { StreamDestination } from '../../../src/live/destinations';

const x264 = H264_ENCODERS.find((r) => r.id === 'x264')!;
const available = existsSync('/usr/sbin/nginx') && existsSync('/usr/lib/nginx/modules/ngx_rtmp_module.so');

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createTcp().listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const c = connect(port, '127.0.0.1');
    c.on('connect', () => (c.destroy(), resolve(true)));
    c.on('error', () => resolve(false));
  });
}

function exited(p: ChildProcess): Promise<number | null> {
  return p.exitCode !== null ? Promise.resolve(p.exitCode) : new Promise((r) => p.once('exit', (code) => r(code)));
}

// Runs the encoder into one sender and gives the sender's log.
async function stream(source: string, d: StreamDestination): Promise<{ code: number | null; log: string }> {
  const enc = spawn('ffmpeg', buildEncoderArgs({ kind: 'file', path: source }, '1080p', x264), { stdio: ['ignore', 'pipe', 'ignore'] });
  const send = spawn('ffmpeg', buildSenderArgs(d), { stdio: ['pipe', 'ignore', 'pipe'] });
  enc.stdout!.pipe(send.stdin!);
  send.stdin!.on('error', () => enc.kill());
  let log = '';
  send.stderr!.on('data', (b) => (log += b));
  const code = await exited(send);
  // A killed encoder blocked on a full pipe never ends: drain what it still writes.
  enc.stdout!.unpipe();
  enc.stdout!.resume();
  enc.kill();
  await exited(enc);
  return { code, log };
}

describe.skipIf(!available)('live arguments against nginx-rtmp', () => {
  let dir: string;
  let nginx: ChildProcess | null = null;
  let refuser: Server;
  let port = 0;
  let source: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'live-rtmp-'));
    refuser = createServer((_req, res) => res.writeHead(403).end()).listen(0, '127.0.0.1');
    await new Promise((r) => refuser.once('listening', r));
    const hook = (refuser.address() as { port: number }).port;
    source = join(dir, 'source.mp4');
    const made = spawnSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=25:duration=3',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=3', '-c:v', 'libx264', '-preset', 'ultrafast',
      '-c:a', 'aac', '-ac', '1', '-shortest', source,
    ]);
    expect(made.status).toBe(0);
    for (let attempt = 0; attempt < 5 && !nginx; attempt++) {
      port = await freePort();
      writeFileSync(
        join(dir, 'nginx.conf'),
        `load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\nmaster_process off;\n` +
          `pid ${dir}/nginx.pid;\nerror_log ${dir}/error.log info;\nevents { worker_connections 64; }\n` +
          `rtmp { server { listen 127.0.0.1:${port};\n` +
          `  application live { live on; record all; record_unique off; record_path ${dir}; }\n` +
          `  application refuse { live on; on_publish http://127.0.0.1:${hook}/publish; } } }\n`,
      );
      const p = spawn('/usr/sbin/nginx', ['-p', dir, '-c', join(dir, 'nginx.conf'), '-e', join(dir, 'early.log')], { stdio: 'ignore' });
      const gone = exited(p).then(() => false);
      for (;;) {
        if (await accepts(port)) {
          nginx = p;
          break;
        }
        if (await Promise.race([gone, new Promise((r) => setTimeout(() => r(true), 50))]) === false) break;
      }
    }
    expect(nginx).not.toBeNull();
  });

  afterAll(async () => {
    if (nginx) {
      nginx.kill();
      await exited(nginx);
    }
    await new Promise((r) => refuser.close(r));
    rmSync(dir, { recursive: true, force: true });
  });

  const dest = (over: Partial<StreamDestination>): StreamDestination => ({
    id: 'd', preset: 'custom', name: 'Local', server: `rtmp://127.0.0.1:${port}/live`, key: 'k1', checked: [], ...over,
  });

  it('delivers 1080p H.264 at 30 fps with 48 kHz stereo AAC', async () => {
    const { code } = await stream(source, dest({}));
    expect(code).toBe(0);
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,width,height,r_frame_rate,sample_rate,channels', '-show_entries', 'format=duration', '-of', 'json', join(dir, 'k1.flv')]);
    const info = JSON.parse(probe.stdout.toString());
    const video = info.streams.find((s: any) => s.codec_name === 'h264');
    const audio = info.streams.find((s: any) => s.codec_name === 'aac');
    expect([video.width, video.height, video.r_frame_rate]).toEqual([1920, 1080, '30/1']);
    expect([audio.sample_rate, audio.channels]).toEqual(['48000', 2]);
    expect(Math.abs(Number(info.format.duration) - 3)).toBeLessThan(0.5);
  }, 60_000);

  it.each([
    ['refused by the server', () => dest({ name: 'Local 2', server: `rtmp://127.0.0.1:${port}/refuse`, key: 'k2' }), "Local 2 didn't accept the stream. Check the stream key, and the checklist for Local 2."],
    ['on a closed port', () => dest({ name: 'Local 3', server: `rtmp://127.0.0.1:${closedPort}/live`, key: 'k3' }), "Local 3's server refused the connection. Check the server URL."],
  ])('a destination %s gets its sentence', async (_what, make, sentence) => {
    const d = make();
    const { code, log } = await stream(source, d);
    expect(code).not.toBe(0);
    expect(liveErrorText(log, d, false)).toBe(sentence);
  }, 60_000);
});

let closedPort = 1;
beforeAll(async () => {
  closedPort = await freePort();
});
