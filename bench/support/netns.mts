// For benches that run WebRTC in Debian's Chromium: a network holding only loopback, and the
// browser flags that let two pages connect on it with fake devices.
import { spawnSync } from 'node:child_process';

/** Runs this script again inside a new network namespace with only loopback up, unless it already is there. */
export function inLoopbackNetwork(): void {
  if (process.env.QUORVEL_BENCH_NETNS === '1') return;
  const inner = 'ip link set lo up && QUORVEL_BENCH_NETNS=1 exec "$0" "$@"';
  const run = spawnSync('unshare', ['-n', 'sh', '-c', inner, process.execPath, ...process.execArgv, ...process.argv.slice(1)], { stdio: 'inherit' });
  if (run.error) console.error(`Can't make a network namespace: ${run.error.message}`);
  process.exit(run.status ?? 1);
}

export const chromiumRtcArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
];

/** The number after `--name` on the command line, or the fallback. */
export function numberArg(name: string, fallback: number): number {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
}
