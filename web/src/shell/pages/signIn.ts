import { mount } from 'svelte';
import Placeholder from './Placeholder.svelte';

export function start(element: HTMLElement): void {
  mount(Placeholder, { target: element, props: { page: 'signIn' } });
}
