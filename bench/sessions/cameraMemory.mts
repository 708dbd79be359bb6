// The camera page's memory while it records its own full-quality take, which it keeps in
// memory until it is sent: a signed-in host page (its own Chromium) takes a joined camera (the
// real join page, in a second Chromium) over WebRTC on a loopback-only network, and starts a
// take. The camera's browser, all its processes (proportional set size), is measured before the
// take and at its end, and the growth is given as a ratio to the recording's size. The camera
// films noise (made here with FFmpeg), so that the recording runs near its bit rate.
//
//   npm --prefix web run bench:sessions:memory [-- --minutes 10]
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromiumRtcArgs, inLoopbackNetwork, numberArg } from '../support/netns.mts';

inLoopbackNetwork();

const MINUTES = numberArg('--minutes', 10);
const webDir = resolve(import.meta.dirname, '../../web');
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core') as typeof import('playwright-core');
const { startStandIn } = await import('../../tools/service-standin/standin.mjs');

const root = mkdtempSync(join(tmpdir(), 'quorvel-bench-'));
cpSync(join(webDir, 'dist'), root, { recursive: true });
const service = await startStandIn({ root });
service.cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });

// The fake camera's own picture compresses to almost nothing; the camera films noise instead,
// so that its recording runs near its bit rate.
const noise = join(root, 'noise.y4m');
execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'nullsrc=s=640x360:r=30,geq=lum=random(1)*255:cb=128:cr=128', '-t', '4', '-pix_fmt', 'yuv420p', noise]);
const launch = (extra: string[] = []) =>
  chromium.launchServer({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: [...chromiumRtcArgs, ...extra] });
const hostServer = await launch();
const cameraServer = await launch([`--use-file-for-fake-video-capture=${noise}`]);
const hostBrowser = await chromium.connect(hostServer.wsEndpoint());
const cameraBrowser = await chromium.connect(cameraServer.wsEndpoint());

async function page(browser: typeof hostBrowser) {
  const context = await browser.newContext();
  await context.addInitScript({ content: "globalThis.__name = (f) => f; localStorage.setItem('sessions.iceServers', '[]');" });
  return context.newPage();
}

/** Proportional set size of a process and all its descendants, in bytes. */
function treePss(pid: number): number {
  const children = new Map<number, number[]>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${d}/status`, 'utf8'))![1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(d)]);
    } catch {
      // Gone meanwhile.
    }
  }
  let total = 0;
  const visit = (p: number) => {
    try {
      total += Number(/Pss:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))![1]) * 1024;
    } catch {
      // Gone meanwhile.
    }
    for (const c of children.get(p) ?? []) visit(c);
  };
  visit(pid);
  return total;
}

const host = await page(hostBrowser);
await host.goto(`${service.url}/`);
await host.waitForSelector('#app > *', { timeout: 60_000 });
await host.evaluate(async () => {
  const s = await (window as any).quorvelServices();
  await s.accountStore.signIn('ada@example.org', 'long password');
  s.prompter.useDrivenRecognizer();
  s.prompter.updatePrompterSettings({ mode: 'timed', wpm: 60, scriptPath: null });
  const holder = document.createElement('div');
  holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
  document.body.append(holder);
  s.prompter.mountPrompterScreen(holder, { 'Scripts/Talk.txt': 'One two three.' });
});
await host.getByTestId('use-another-device').click();
const joinUrl = await host.waitForFunction(() => {
  const v = (document.querySelector('[data-testid="session-join-link"]') as HTMLInputElement | null)?.value ?? '';
  return /\/j\/[A-Za-z0-9_-]{16,}$/.test(v) ? v : null;
}, null, { timeout: 60_000 });

const camera = await page(cameraBrowser);
await camera.goto((await joinUrl.jsonValue()) as string);
await camera.getByTestId('role-camera').click({ timeout: 60_000 });
await host.evaluate(async () => ((window as any).services = await (window as any).quorvelServices()));
const id = await host.waitForFunction(() => {
  const h = (window as any).services.sessionHost();
  const peer = h.peers.find((p: any) => p.role === 'camera' && p.mic === true && p.takes === true);
  return peer && h.cameras.some((c: any) => c.id === peer.id && c.state === 'connected') ? peer.id : null;
}, null, { timeout: 120_000, polling: 250 });

const size = () => camera.evaluate(() => Number(document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-size') ?? 0));
const cameraPid = cameraServer.process().pid!;
const before = treePss(cameraPid);
const take = await host.evaluate((id) => (window as any).services.sessionHost().startTake(id, 'video/webm'), await id.jsonValue());
if (!take) throw new Error('The host could not start a take of the camera.');
await camera.waitForFunction(() => document.querySelector('[data-testid="camera-take"]')?.getAttribute('data-phase') === 'recording', null, { timeout: 60_000 });
const samples: string[] = [];
const end = Date.now() + MINUTES * 60_000;
let peak = before;
while (Date.now() < end) {
  await new Promise((r) => setTimeout(r, Math.min(30_000, end - Date.now())));
  const pss = treePss(cameraPid);
  peak = Math.max(peak, pss);
  samples.push(`${((MINUTES * 60_000 - (end - Date.now())) / 60_000).toFixed(1)} min: ${(pss / 1e6).toFixed(0)} MB, take ${(((await size()) as number) / 1e6).toFixed(0)} MB`);
}
const after = treePss(cameraPid);
const recorded = await size();

await hostBrowser.close();
await cameraBrowser.close();
await hostServer.close();
await cameraServer.close();
await service.close();
rmSync(root, { recursive: true, force: true });

console.log(samples.join('\n'));
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${availableParallelism()} cores`);
console.log(
  `camera page during a ${MINUTES}-minute take: ${(before / 1e6).toFixed(0)} MB before, ${(after / 1e6).toFixed(0)} MB at its end (peak ${(peak / 1e6).toFixed(0)} MB); recording ${(recorded / 1e6).toFixed(0)} MB; growth to recording ratio ${((after - before) / Math.max(1, recorded)).toFixed(2)}`,
);
