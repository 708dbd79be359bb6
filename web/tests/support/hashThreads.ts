// Hashing workers for the sync engine in Node: threads running the page worker's code.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import type { HashPort } from '../../src/online/hashing';

const script = new URL('./hashThread.ts', import.meta.url).href;
// tsx's module API (its import form: the require form fails inside a thread).
const tsx = pathToFileURL(createRequire(import.meta.url).resolve('tsx/esm/api').replace(/\.cjs$/, '.mjs')).href;
// The thread compiles TypeScript through tsx, as the page's bundler does for the page.
const boot = `import(${JSON.stringify(tsx)}).then(({ register }) => { register(); return import(${JSON.stringify(script)}); });`;

export function hashThread(): HashPort {
  const w = new Worker(boot, { eval: true });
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
