// Hashing workers for the sync engine in Node: threads running the page worker's code.
import { buildSync } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import type { HashPort } from '../../src/online/hashing';

// Bundled once per process, as the page's bundler does for the page's worker: a thread then
// starts as quickly as a page worker does, instead of compiling TypeScript as it starts.
let code: string | null = null;
function bundled(): string {
  code ??= buildSync({
    entryPoints: [fileURLToPath(new URL('./hashThread.ts', import.meta.url))],
    bundle: true,
    platform: 'node',
    format: 'cjs',
    write: false,
    logLevel: 'silent',
  }).outputFiles[0].text;
  return code;
}

export function hashThread(): HashPort {
  const w = new Worker(bundled(), { eval: true });
  // An idle thread doesn't keep a test or benchmark from ending.
  w.unref();
  return {
    post: (request, transfer) => w.postMessage(request, transfer),
    listen(listener, failed) {
      w.on('message', listener);
      w.on('error', (e) => failed(e.message));
      w.on('exit', (code) => failed(`the hashing thread ended (${code})`));
    },
    end: () => void w.terminate(),
  };
}
