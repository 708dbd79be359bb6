// Addresses opened outside the application.
import { invoke } from '../host';
import { inApp } from './platform';

/**
 * In the app: the system's default handler opens it. In a browser: a new tab with no opener.
 * Resolves once handed over; a failure to open is not reported.
 */
export async function openLink(address: string): Promise<void> {
  try {
    if (inApp()) await invoke('plugin:opener|open_url', { url: address });
    else if (typeof window !== 'undefined') window.open(address, '_blank', 'noopener');
  } catch {
    // Nothing more the page can do.
  }
}
