import { mount } from 'svelte';
import JoinPage from '../../sessions/join/JoinPage.svelte';

export function start(element: HTMLElement, room: string, inApp: boolean): void {
  mount(JoinPage, { target: element, props: { room, inApp, back: () => location.replace('/') } });
}
