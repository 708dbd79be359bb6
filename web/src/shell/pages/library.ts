import { mount } from 'svelte';
import { applyTextSize } from '../../core/settings.svelte';
import Placeholder from './Placeholder.svelte';

export function start(element: HTMLElement, base: string): void {
  applyTextSize();
  mount(Placeholder, { target: element, props: { page: 'library', detail: base } });
}
