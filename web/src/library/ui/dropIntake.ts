// Reading what was dropped on the window: folders walked depth first, hidden files skipped.
import type { AddFile, DroppedFile } from './addFiles';
import { hostFs, type HostFs } from '../hostFs';
import { isSkippedName } from './addFiles';

function readFile(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

function readBatch(reader: FileSystemDirectoryReader): Promise<FileSystemEntry[]> {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

async function walk(entry: FileSystemEntry, folder: string, out: DroppedFile[]): Promise<void> {
  try {
    if (entry.isFile) {
      out.push({ file: await readFile(entry as FileSystemFileEntry), folder });
      return;
    }
    if (!entry.isDirectory) return;
    const inner = folder ? `${folder}/${entry.name}` : entry.name;
    const reader = (entry as FileSystemDirectoryEntry).createReader();
    for (;;) {
      const batch = await readBatch(reader);
      if (batch.length === 0) break;
      for (const child of batch) if (!isSkippedName(child.name)) await walk(child, inner, out);
    }
  } catch {
    /* an entry that can't be read is left out */
  }
}

/** Must be called during the drop event: the items can only be read then; the walk continues after. */
export function readDroppedItems(transfer: DataTransfer): Promise<DroppedFile[]> {
  const items = [...transfer.items].filter((i) => i.kind === 'file');
  if (items.length === 0) return Promise.resolve([...transfer.files].map((file) => ({ file, folder: '' })));
  const taken = items.map((i) => i.webkitGetAsEntry?.() ?? i.getAsFile());
  return (async () => {
    const out: DroppedFile[] = [];
    for (const t of taken) {
      if (!t) continue;
      if (t instanceof File) out.push({ file: t, folder: '' });
      else await walk(t, '', out);
    }
    return out;
  })();
}

/** A drag that came from outside the page with files in it. */
export function isFileDrag(e: DragEvent): boolean {
  const types = [...(e.dataTransfer?.types ?? [])];
  return types.includes('Files') || types.includes('text/uri-list');
}

/** A disk file read through the host, a slice at a time. */
export function nativeFile(fs: HostFs, path: string, size: number, lastModified: number): AddFile {
  const name = path.split(/[\\/]/).pop() ?? path;
  const whole = async () => fs.readFile(path);
  return {
    name,
    size,
    lastModified,
    text: async () => new TextDecoder().decode(await whole()),
    arrayBuffer: async () => {
      const bytes = await whole();
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    },
    slice: async (start, end) => {
      const rid = await fs.open(path, { read: true });
      try {
        await fs.seek(rid, start, 0);
        const chunks: Uint8Array[] = [];
        let left = end - start;
        while (left > 0) {
          const got = await fs.read(rid, left);
          if (got.length === 0) break;
          chunks.push(got);
          left -= got.length;
        }
        return new Blob(chunks as BlobPart[]);
      } finally {
        await fs.close(rid).catch(() => {});
      }
    },
  };
}

export async function readNativePaths(paths: readonly string[], fs: HostFs = hostFs()): Promise<DroppedFile[]> {
  const out: DroppedFile[] = [];
  async function visit(path: string, folder: string, isDir?: boolean): Promise<void> {
    try {
      const name = path.split(/[\\/]/).pop() ?? path;
      if (isDir === undefined) {
        const entries = await fs.readDir(path).then(
          () => true,
          () => false,
        );
        isDir = entries;
      }
      if (!isDir) {
        const st = await fs.stat(path);
        out.push({ file: nativeFile(fs, path, st.size, st.mtime ?? 0), folder });
        return;
      }
      const inner = folder ? `${folder}/${name}` : name;
      const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
      for (const child of await fs.readDir(path)) {
        if (isSkippedName(child.name)) continue;
        await visit(`${path}${sep}${child.name}`, inner, child.isDirectory);
      }
    } catch {
      /* a path whose status or listing fails is left out */
    }
  }
  for (const p of paths) await visit(p, '');
  return out;
}
