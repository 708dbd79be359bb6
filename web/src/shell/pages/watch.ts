import { mount } from 'svelte';
import WatchPage from '../../live/watch/WatchPage.svelte';

export function start(element: HTMLElement, token: string): void {
  const q = new URLSearchParams(location.search);
  mount(WatchPage, { target: element, props: { token, embed: q.has('embed'), host: q.get('host') } });
}
