import { mount } from 'svelte';
import Placeholder from './Placeholder.svelte';

export function start(element: HTMLElement, token: string): void {
  mount(Placeholder, { target: element, props: { page: 'share', detail: token } });
}
