// Publishing benchmark: `shareVideo` of a 60-second 1080p30 clip from the desktop library to the
// service stand-in (the real FFmpeg through the shell plugin's stand-in, the uploads in parts),
// as a ratio to the same FFmpeg conversions run directly plus one plain PUT of each file's bytes
// to a server that only reads them (target ≤ 1.15×). The two alternate, so that a busy moment
// weighs on both.
//
//   npm --prefix web run bench:publish [-- --quick]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { desktopPage } from '../support/desktopPage.mts';
import { FFMPEG, ffmpegDirect, fmt, median } from '../support/ffmpegDirect.mts';
import { startStandIn } from '../../tools/service-standin/standin.mjs';

const quick = process.argv.includes('--quick');
const SECONDS = quick ? 10 : 60;
const REPS = quick ? 1 : 3;

const { server, load, host, fakeFs } = await desktopPage();
const { installNodeShell } = await load('/tests/support/nodeShell.ts');
const { shareVideo } = await load('/src/online/share/shareVideo.ts');
const { renditionPlans } = await load('/src/online/share/links.ts');
const { createCloudClient } = await load('/src/online/client.ts');
const { uploadFile } = await load('/src/online/uploads.ts');
const { workingH264Encoder, mp4Args } = await load('/src/media/encoders.ts');
const { createHostBackend } = await load('/src/library/hostBackend.ts');
const { setLibraryBackend } = await load('/src/library/backend.ts');
const shell = installNodeShell(host, FFMPEG);
const lib = createHostBackend();
setLibraryBackend(lib);

const work = mkdtempSync(join(tmpdir(), 'quorvel-bench-share-'));
execFileSync(FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
  '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${SECONDS}`, '-f', 'lavfi', '-i', `sine=duration=${SECONDS}`,
  '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(work, 'talk.mp4')]);
const path = 'Recordings/Video/Talk.mp4';
mkdirSync(join(fakeFs.libraryDir, 'Recordings/Video'), { recursive: true });
copyFileSync(join(work, 'talk.mp4'), join(fakeFs.libraryDir, path));

const service = await startStandIn();
const owner = service.cloud.addAccount({ email: 'bench@example.org' });
const request = createCloudClient({ base: service.url, token: async () => owner.token, sendVersion: false });
const deps = { lib, request, upload: (o: object) => uploadFile({ ...o, request }), desktop: true };

// The baseline's storage: it reads every byte and answers, nothing more.
const sink = createServer((req, res) => {
  req.resume();
  req.on('end', () => res.writeHead(200, { etag: '"x"' }).end());
});
await new Promise<void>((done) => sink.listen(0, '127.0.0.1', done));
const sinkUrl = `http://127.0.0.1:${(sink.address() as AddressInfo).port}/`;

async function viaApp(): Promise<number> {
  service.cloud.objects.clear();
  const t = performance.now();
  await shareVideo({ path, title: 'Talk', orgId: null, captionsOn: true }, deps);
  return performance.now() - t;
}

const row = await workingH264Encoder();
if (!row) throw new Error('No H.264 encoder works here.');
const plans = renditionPlans(1920, 1080, 30);
async function direct(): Promise<number> {
  const t = performance.now();
  const files = [join(work, 'talk.mp4')];
  for (const p of plans) {
    const out = join(work, `direct-${p.size}.mp4`);
    await ffmpegDirect(mp4Args(row, join(work, 'talk.mp4'), out, { height: p.height, fps: p.fps, videoKbps: p.videoKbps, audioKbps: p.audioKbps }));
    files.push(out);
  }
  for (const f of files) {
    const res = await fetch(sinkUrl, { method: 'PUT', body: readFileSync(f) });
    await res.arrayBuffer();
  }
  return performance.now() - t;
}

const first = await viaApp();
const app: number[] = [];
const base: number[] = [];
for (let i = 0; i < REPS; i++) {
  app.push(await viaApp());
  base.push(await direct());
}
console.log(`first share (finds the encoder): ${fmt(first / median(base))}× the direct conversions and PUTs`);
console.log(`shareVideo of a ${SECONDS} s 1080p30 clip: ${fmt(median(app) / median(base))}× the same conversions run directly plus plain PUTs (target ≤ 1.15×)`);

await service.close();
await new Promise((done) => sink.close(done));
await shell.dispose();
fakeFs.dispose();
await server.close();
rmSync(work, { recursive: true, force: true });
