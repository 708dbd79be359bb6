// The main window's close: the leave guard may keep the window; otherwise the close waits,
// at most five seconds, for the work that has to reach the disk, then closes for real.
import { currentWindow, onCloseRequested } from '../../host';
import { closeRequest, navigation, type Navigation } from './navigation.svelte';

export const CLOSE_WAIT_MS = 5000;

const holds = new Set<() => Promise<unknown>>();

/** Work a closing window waits for (the open project's save); answers the release. */
export function holdWindowClose(work: () => Promise<unknown>): () => void {
  holds.add(work);
  return () => holds.delete(work);
}

/** Settles when every held work has, whether it saved or failed. */
export function closeWork(): Promise<unknown> {
  return Promise.allSettled(
    [...holds].map((work) => {
      try {
        return work();
      } catch (e) {
        return Promise.reject(e);
      }
    }),
  );
}

/** Starts the held work (the open project's save) when the page is hidden or unloaded,
 *  without waiting for it; answers the function that stops listening. */
export function saveOnLeave(doc: Document = document, win: Window = window): () => void {
  const hidden = () => {
    if (doc.visibilityState === 'hidden') void closeWork();
  };
  const unloading = () => void closeWork();
  doc.addEventListener('visibilitychange', hidden);
  win.addEventListener('pagehide', unloading);
  return () => {
    doc.removeEventListener('visibilitychange', hidden);
    win.removeEventListener('pagehide', unloading);
  };
}

/** Takes the window's close requests over; answers the function that gives them back. */
export function takeWindowClose(nav: Pick<Navigation, 'leaveGuard'> = navigation, waitMs = CLOSE_WAIT_MS): () => void {
  // A second request while the first still runs (the user clicks again) changes nothing.
  let closing = false;
  return onCloseRequested(() => {
    if (closing) return;
    closing = true;
    void closeRequest(nav, closeWork, waitMs)
      .then((go) => (go ? currentWindow.destroy().catch(() => {}) : undefined))
      .finally(() => (closing = false));
  });
}
