// The small text-file save and share of the export area, used by other areas (backup codes,
// account data): the save dialog and the host's text write on the desktop, a download in a
// browser.
import { invoke } from '../../host';
import { translate } from '../../core/i18n';
import { inApp } from '../../shell/platform';

/** A browser download of `blob` as `name`, through an object URL released after 60 s. */
export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Asks where to save `text` as `name`; answers the path, or null when the user cancelled. */
export async function saveTextAs(name: string, text: string): Promise<string | null> {
  if (!inApp()) {
    downloadBlob(name, new Blob([text], { type: 'text/plain' }));
    return name;
  }
  const extension = name.slice(name.lastIndexOf('.') + 1);
  const path = await invoke<string | null>('plugin:dialog|save', {
    options: { defaultPath: name, filters: [{ name: extension.toUpperCase(), extensions: [extension] }] },
  });
  if (!path) return null;
  await invoke('plugin:fs|write_text_file', { path, data: text });
  return path;
}

/** The phones' share sheet for a text file; nothing offers one here. */
export async function shareText(): Promise<void> {
  throw new Error(translate("Sharing isn't available here."));
}
