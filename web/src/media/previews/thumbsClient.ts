// The page's side of the shared thumbnail worker: started on the first job, ended 30 s after the
// last one, and every job still waiting fails if the worker dies.
import { translate } from '../../core/i18n';
import type { ThumbSheet } from './store.svelte';

export const IDLE_MS = 30_000;

type Answer = { id: number; ok?: { image: Blob | null; thumbs: ThumbSheet['thumbs'] }; error?: string };
type Waiting = { resolve: (v: NonNullable<Answer['ok']>) => void; reject: (e: Error) => void };

export const thumbsWorkerHooks = {
  make: (): Worker => new Worker(new URL('./thumbsWorker.ts', import.meta.url), { type: 'module', name: 'thumbnails' }),
};

let worker: Worker | null = null;
let idle: ReturnType<typeof setTimeout> | undefined;
let next = 0;
const waiting = new Map<number, Waiting>();

function end(): void {
  worker?.terminate();
  worker = null;
}

function failAll(): void {
  end();
  const error = new Error(translate('The thumbnails stopped unexpectedly.'));
  for (const w of waiting.values()) w.reject(error);
  waiting.clear();
}

function started(): Worker {
  clearTimeout(idle);
  if (worker) return worker;
  const w = thumbsWorkerHooks.make();
  w.onmessage = (e: MessageEvent<Answer>) => {
    const job = waiting.get(e.data.id);
    if (!job) return;
    waiting.delete(e.data.id);
    if (e.data.ok) job.resolve(e.data.ok);
    else job.reject(new Error(e.data.error ?? translate('The thumbnails stopped unexpectedly.')));
    if (waiting.size === 0) idle = setTimeout(end, IDLE_MS);
  };
  w.onerror = failAll;
  w.onmessageerror = failAll;
  worker = w;
  return w;
}

export function thumbsInWorker(file: Blob, durationUs?: number): Promise<NonNullable<Answer['ok']>> {
  const id = ++next;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    started().postMessage({ id, file, durationUs });
  });
}
