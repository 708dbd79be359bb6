import { mount } from 'svelte';
import ScriptReader from '../../online/share/ui/ScriptReader.svelte';

export function start(element: HTMLElement, token: string): void {
  mount(ScriptReader, { target: element, props: { token } });
}
