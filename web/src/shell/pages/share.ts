import { mount } from 'svelte';
import Viewer from '../../online/share/ui/Viewer.svelte';

export function start(element: HTMLElement, token: string): void {
  mount(Viewer, { target: element, props: { token } });
}
