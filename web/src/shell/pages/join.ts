import { mount } from 'svelte';
import Placeholder from './Placeholder.svelte';

export function start(element: HTMLElement, room: string, inApp: boolean): void {
  mount(Placeholder, { target: element, props: { page: 'join', detail: `${room} ${inApp ? 'app' : 'browser'}` } });
}
