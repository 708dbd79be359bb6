// The crash collector as other areas use it.
import { mount, unmount } from 'svelte';
import CrashNotice from './CrashNotice.svelte';

export { crashCollector } from './collector.svelte';
export { default as CrashNotice } from './CrashNotice.svelte';

/** Mounts the crash notice into `target` (main window); answers the function that removes it. */
export function mountCrashNotice(target: HTMLElement): () => void {
  const notice = mount(CrashNotice, { target });
  return () => void unmount(notice);
}
