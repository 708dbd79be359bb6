// Addresses opened outside the application.
import { invoke } from '../host';
import { inApp } from './platform';

/** In the app: the system's default handler opens it. In a browser: a new tab with no opener. */
export async function openLink(address: string): Promise<void> {
  if (inApp()) {
    await invoke('plugin:opener|open_url', { url: address });
    return;
  }
  if (typeof window !== 'undefined') window.open(address, '_blank', 'noopener');
}
