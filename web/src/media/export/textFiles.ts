// The small text-file save and share of the export area, used by other areas (backup codes,
// account data): the save dialog and the host's text write on the desktop, a download in a
// browser.
import { invoke } from '../../host';
import { translate } from '../../core/i18n';
import { inApp } from '../../shell/platform';
import { writeFile } from '../../host/plugins/fs';

/** A browser download of `blob` as `name`, through an object URL released after 60 s. */
export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Asks where to save `data` as `name` (a download in a browser); answers the path, or null when the user cancelled. */
export async function saveBytesAs(name: string, data: Uint8Array | string, type: string): Promise<string | null> {
  if (!inApp()) {
    downloadBlob(name, new Blob([data as BlobPart], { type }));
    return name;
  }
  const extension = name.slice(name.lastIndexOf('.') + 1);
  const path = await invoke<string | null>('plugin:dialog|save', {
    options: { defaultPath: name, filters: [{ name: extension.toUpperCase(), extensions: [extension] }] },
  });
  if (!path) return null;
  await writeFile(path, typeof data === 'string' ? new TextEncoder().encode(data) : data);
  return path;
}

/** Asks where to save `text` as `name`; answers the path, or null when the user cancelled. */
export function saveTextAs(name: string, text: string, type = 'text/plain'): Promise<string | null> {
  return saveBytesAs(name, text, type);
}

/** The phones' share sheet for a text file; nothing offers one here. */
export async function shareText(): Promise<void> {
  throw new Error(translate("Sharing isn't available here."));
}
