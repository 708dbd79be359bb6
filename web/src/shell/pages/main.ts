import { mount } from 'svelte';
import App from '../../App.svelte';
import { inApp } from '../platform';
import '../../online/share/hooks';

export function start(element: HTMLElement): void {
  mount(App, { target: element });
  // The export dialog's live actions stream a file through the desktop app's native engine.
  if (inApp()) void import('../../live/ui/fileLiveActions').then((m) => m.registerFileLive());
}
