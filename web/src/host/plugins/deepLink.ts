// The host's deep-link plugin: links of the application's URL scheme.
import { invoke, listen } from '../index';

export const NEW_URL_EVENT = 'deep-link://new-url';

/** The links the application was started with or last received; null when none. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}

/** Every batch of links that reaches the running application. Returns the function that stops listening. */
export function onOpenUrl(handler: (urls: string[]) => void): () => void {
  return listen<string[]>(NEW_URL_EVENT, (e) => {
    if (Array.isArray(e.payload)) handler(e.payload.filter((u): u is string => typeof u === 'string'));
  });
}
