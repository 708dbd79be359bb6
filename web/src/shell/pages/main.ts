import { mount } from 'svelte';
import App from '../../App.svelte';

export function start(element: HTMLElement): void {
  mount(App, { target: element });
}
