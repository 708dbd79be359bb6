// The prompter window's admission has no rename and no remove, so it can't replace a file
// through a scratch copy. "main" does the rewrite for it: a save from there is never left
// half written, and no scratch file is left behind.
import { translate } from '../core/i18n';
import { bridgeEmit, bridgeListen } from '../shell/bridge';
import { checkedPath } from './paths';
import type { LibraryBackend } from './types';

const ASK = 'library-rewrite';
const DONE = 'library-rewritten';
export const REWRITE_WAIT_MS = 15_000;

interface RewriteAsk {
  id: string;
  path: string;
  text: string;
}

interface RewriteDone {
  id: string;
  error: string | null;
}

/** "main": answers the other window's rewrites; returns the function that stops. */
export function answerRewrites(lib: () => LibraryBackend): () => void {
  return bridgeListen<RewriteAsk | null>(ASK, async (ask) => {
    if (!ask || typeof ask.id !== 'string' || typeof ask.path !== 'string' || typeof ask.text !== 'string') return;
    let error: string | null = null;
    try {
      await lib().writeText(checkedPath(ask.path), ask.text);
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    }
    void bridgeEmit(DONE, { id: ask.id, error } satisfies RewriteDone);
  });
}

let asked = 0;

/** Has "main" replace the file with the text; fails with main's reason, or when it doesn't answer. */
export function rewriteThroughMain(path: string, text: string, waitMs = REWRITE_WAIT_MS): Promise<void> {
  const id = `${Date.now().toString(36)}-${++asked}-${Math.random().toString(36).slice(2, 10)}`;
  return new Promise((resolve, reject) => {
    const stop = bridgeListen<RewriteDone | null>(DONE, (done) => {
      if (!done || done.id !== id) return;
      clearTimeout(timer);
      stop();
      if (done.error === null) resolve();
      else reject(new Error(done.error));
    });
    const timer = setTimeout(() => {
      stop();
      reject(new Error(translate("The main window didn't take the save. Try again.")));
    }, waitMs);
    void bridgeEmit(ASK, { id, path: checkedPath(path), text } satisfies RewriteAsk);
  });
}
