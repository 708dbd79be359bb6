import { mount } from 'svelte';
import { applyTextSize } from '../../core/settings.svelte';
import LibraryPage from '../../online/library/ui/LibraryPage.svelte';

export function start(element: HTMLElement, base: string): void {
  applyTextSize();
  mount(LibraryPage, { target: element, props: { base } });
}
