// Previews kept in the page's private file storage, in its directory "previews". Keeping one is
// a courtesy: a failure is logged and the preview is simply made again next time.
import { translate } from '../../core/i18n';

async function folder(): Promise<FileSystemDirectoryHandle> {
  if (!globalThis.navigator?.storage?.getDirectory) throw new Error(translate("This browser doesn't support local file storage."));
  return (await navigator.storage.getDirectory()).getDirectoryHandle('previews', { create: true });
}

export async function readCached(name: string): Promise<File | null> {
  try {
    return await (await (await folder()).getFileHandle(name)).getFile();
  } catch {
    return null;
  }
}

export async function writeCached(name: string, blob: Blob): Promise<void> {
  try {
    const dir = await folder();
    const part = await dir.getFileHandle(`${name}.part`, { create: true });
    const out = await part.createWritable();
    await out.write(blob);
    await out.close();
    // Renaming a handle isn't everywhere yet; a copy under the final name is as good.
    const done = await dir.getFileHandle(name, { create: true });
    const w = await done.createWritable();
    await w.write(await part.getFile());
    await w.close();
    await dir.removeEntry(`${name}.part`).catch(() => {});
  } catch (e) {
    console.warn(`Couldn't keep the preview ${name}:`, e);
  }
}
