// Runs the WebRTC page tests in a new network namespace with only loopback up (needs root or
// user namespaces): the stand-in, the app's server and Chromium all live inside it.
import { spawnSync } from 'node:child_process';

const args = process.argv.slice(2);
const inner = `ip link set lo up && QUORVEL_PAGES_NETNS=1 exec npx vitest run --config vitest.netns.config.ts "$@"`;
const run = spawnSync('unshare', ['-n', 'sh', '-c', inner, 'sh', ...args], { stdio: 'inherit' });
if (run.error) {
  console.error(`Can't make a network namespace for the WebRTC page tests: ${run.error.message}`);
  process.exit(1);
}
process.exit(run.status ?? 1);
