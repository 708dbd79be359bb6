// Viewer benchmark in Debian's Chromium against the service stand-in serving the built app
// (web/dist): the time from navigating to "/s/<token>" to the viewer's first video frame, as a
// ratio to Chromium opening the same file's address from the same stand-in in a bare <video>
// (target ≤ 1.5×). Every load is in a fresh context (nothing cached); the two alternate.
//
//   npx vite build --config web/vite.config.ts && npm --prefix web run bench:viewer [-- --quick]
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startStandIn } from '../../tools/service-standin/standin.mjs';

const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { chromium } = webRequire('playwright-core') as typeof import('playwright-core');
const quick = process.argv.includes('--quick');
const REPS = quick ? 3 : 9;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;

const dir = mkdtempSync(join(tmpdir(), 'quorvel-bench-viewer-'));
const file = join(dir, 'talk.mp4');
execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
  '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=60', '-f', 'lavfi', '-i', 'sine=duration=60',
  '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-g', '60', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', file]);
const bytes = readFileSync(file);

const service = await startStandIn({ root: resolve(import.meta.dirname, '../../web/dist') });
const owner = service.cloud.addAccount({ email: 'bench@example.org' });
const key = 'shared/bench/talk.mp4';
service.cloud.objects.set('obj_talk', { id: 'obj_talk', key, owner: owner.userId, bytes, size: bytes.length, contentType: 'video/mp4' });
// One file and no smaller copies: both sides play the same bytes.
const manifest = Buffer.from(JSON.stringify({ version: 1, kind: 'video', title: 'Talk', media: [key], video: { key, contentType: 'video/mp4', size: bytes.length, width: 1280, height: 720 } }));
service.cloud.objects.set('obj_manifest', { id: 'obj_manifest', key: 'shared/bench/manifest.json', owner: owner.userId, bytes: manifest, size: manifest.length, contentType: 'application/json' });
const made = await fetch(`${service.url}/v1/links`, {
  method: 'POST',
  headers: { Authorization: `Bearer ${owner.token}`, 'Content-Type': 'application/json' },
  body: JSON.stringify({ manifestObjectId: 'obj_manifest', title: 'Talk' }),
});
const { token } = (await made.json()) as { token: string };
const info = (await (await fetch(`${service.url}/v1/links/${token}`)).json()) as { mediaBaseUrl: string };
const bare = info.mediaBaseUrl + key.split('/').map(encodeURIComponent).join('/');

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'] });
/** Milliseconds from the navigation's start to the first frame of a <video> on the page. */
async function firstFrame(url: string): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    // Media events don't bubble, but the document sees them while capturing.
    await context.addInitScript(() => {
      const w = window as unknown as { firstFrame: Promise<number> };
      w.firstFrame = new Promise((done) => document.addEventListener('loadeddata', () => done(performance.now()), { capture: true, once: true }));
    });
    const page = await context.newPage();
    await page.goto(url);
    return await page.evaluate(() => (window as unknown as { firstFrame: Promise<number> }).firstFrame);
  } finally {
    await context.close();
  }
}

try {
  await firstFrame(`${service.url}/s/${token}`);
  const viewer: number[] = [];
  const plain: number[] = [];
  for (let i = 0; i < REPS; i++) {
    viewer.push(await firstFrame(`${service.url}/s/${token}`));
    plain.push(await firstFrame(bare));
  }
  console.log(`viewer first frame: ${(median(viewer) / median(plain)).toFixed(2)}× a bare <video> of the same file from the same stand-in (target ≤ 1.5×)`);
} finally {
  await browser.close();
  await service.close();
  rmSync(dir, { recursive: true, force: true });
}
