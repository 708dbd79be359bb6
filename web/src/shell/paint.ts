/**
 * Resolves once the page has painted: after two animation frames, or after `limit` ms when
 * frames don't come. A hidden window draws no frames until it is shown, so there it
 * resolves as soon as the current work is done: what is mounted is what the first frame
 * will show.
 */
export function nextPaint(limit = 250): Promise<void> {
  return new Promise((resolve) => {
    if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
      setTimeout(resolve, 0);
      return;
    }
    const timer = setTimeout(resolve, limit);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}
