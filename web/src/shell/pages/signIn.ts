import { mount } from 'svelte';
import AppSignInPage from '../../online/ui/AppSignInPage.svelte';

export function start(element: HTMLElement): void {
  mount(AppSignInPage, { target: element });
}
