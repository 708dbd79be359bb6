import { mount } from 'svelte';
import App from '../../App.svelte';
import '../../online/share/hooks';

export function start(element: HTMLElement): void {
  mount(App, { target: element });
}
