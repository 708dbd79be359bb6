// The library on the desktop: the folder "library" inside the application's data folder,
// reached through the host's file-system plugin; media through the host's loopback road.
import { translate } from '../core/i18n';
import { hostFs, type HostFs } from './hostFs';
import { checkedPath, isHiddenEntry, parentPath, baseName } from './paths';
import { bytesOf, concatBytes, NO_MOVES, type LibraryBackend, type LibraryEntry, type LibraryReader, type LibraryWriter, type MediaUrl } from './types';

const STAT_CONCURRENCY = 64;

// One page-wide counter so that no two media URLs of a page are equal.
let mediaCounter = 0;

export interface HostBackendOptions {
  /** False where the window's admission has no rename and no remove (the prompter window). */
  moves?: boolean;
  /** Replaces a file's text where this window can't rename a scratch copy into place. */
  rewrite?: (path: string, text: string) => Promise<void>;
}

export function createHostBackend(fs: HostFs = hostFs(), { moves = true, rewrite }: HostBackendOptions = {}): LibraryBackend {
  // Refused before the host is asked, so nothing is left half done by an operation that
  // would fail on its move (a trash entry without its item, a scratch copy).
  const mayMove = () => {
    if (!moves) throw new Error(translate(NO_MOVES));
  };
  let rootPromise: Promise<{ root: string; sep: string }> | null = null;
  let basePromise: Promise<string | null> | null = null;

  // The data folder is asked for once; components are joined here with the folder's own
  // separator rather than one round trip per path.
  function root(): Promise<{ root: string; sep: string }> {
    rootPromise ??= fs.dataDir().then(
      (dir) => {
        const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
        return { root: dir.endsWith(sep) ? `${dir}library` : `${dir}${sep}library`, sep };
      },
      (e) => {
        rootPromise = null;
        throw e;
      },
    );
    return rootPromise;
  }

  async function abs(path: string): Promise<string> {
    const p = checkedPath(path);
    const { root: r, sep } = await root();
    return p === '' ? r : `${r}${sep}${p.split('/').join(sep)}`;
  }

  async function mkdirAbs(path: string): Promise<void> {
    await fs.mkdir(await abs(path), true);
  }

  async function entryOf(folder: string, name: string, isDir: boolean, at: string): Promise<LibraryEntry> {
    const path = folder === '' ? name : `${folder}/${name}`;
    const entry: LibraryEntry = { name, path, kind: isDir ? 'dir' : 'file' };
    try {
      const st = await fs.stat(at);
      if (st.mtime !== null) entry.modifiedMs = st.mtime;
      if (st.birthtime !== null) entry.createdMs = st.birthtime;
      if (!isDir) entry.sizeBytes = st.size;
    } catch {
      /* listed with what is known */
    }
    return entry;
  }

  const backend: LibraryBackend = {
    kind: 'host',

    async list(path) {
      const folder = checkedPath(path);
      const at = await abs(folder);
      if (!(await fs.exists(at))) return [];
      const { sep } = await root();
      const shown = (await fs.readDir(at)).filter((e) => (e.isDirectory || e.isFile) && !isHiddenEntry(folder, e.name));
      // Statuses are read concurrently, a bounded number in flight, so that a folder of
      // thousands of files doesn't queue thousands of requests at once.
      const out: LibraryEntry[] = new Array(shown.length);
      let next = 0;
      const worker = async () => {
        while (next < shown.length) {
          const i = next++;
          const e = shown[i];
          out[i] = await entryOf(folder, e.name, e.isDirectory, `${at}${sep}${e.name}`);
        }
      };
      await Promise.all(Array.from({ length: Math.min(STAT_CONCURRENCY, shown.length) }, worker));
      return out;
    },

    async listNames(path) {
      const at = await abs(path);
      if (!(await fs.exists(at))) return [];
      return (await fs.readDir(at)).map((e) => e.name);
    },

    mkdir: mkdirAbs,

    async remove(path) {
      mayMove();
      if (checkedPath(path) === '') throw new Error(translate("The library folder itself can't be removed."));
      await fs.remove(await abs(path), true);
    },

    async removeEmpty(path) {
      if (!moves) return false;
      try {
        if (checkedPath(path) === '') return false;
        await fs.remove(await abs(path), false);
        return true;
      } catch {
        return false;
      }
    },

    async rename(from, to) {
      mayMove();
      await fs.rename(await abs(from), await abs(to));
    },

    async exists(path) {
      return fs.exists(await abs(path));
    },

    async writeBlob(path, blob) {
      await mkdirAbs(parentPath(path));
      await fs.writeFile(await abs(path), await bytesOf(blob));
    },

    async readBlob(path) {
      return new Blob([(await fs.readFile(await abs(path))) as Uint8Array<ArrayBuffer>]);
    },

    async openReader(path): Promise<LibraryReader> {
      const at = await abs(path);
      const rid = await fs.open(at, { read: true });
      let size: number;
      try {
        size = await fs.seek(rid, 0, 2);
      } catch (e) {
        await fs.close(rid).catch(() => {});
        throw e;
      }
      // A seek and its read must not interleave with another range's.
      let queue: Promise<unknown> = Promise.resolve();
      return {
        size,
        read(start, end) {
          const run = queue.then(async () => {
            const want = Math.max(0, end - start);
            await fs.seek(rid, start, 0);
            const parts: Uint8Array[] = [];
            let got = 0;
            while (got < want) {
              const chunk = await fs.read(rid, want - got);
              if (chunk.byteLength === 0) break;
              parts.push(chunk);
              got += chunk.byteLength;
            }
            return concatBytes(parts, got);
          });
          queue = run.catch(() => {});
          return run;
        },
        async close() {
          await queue;
          await fs.close(rid);
        },
      };
    },

    async readText(path) {
      return new TextDecoder().decode(await fs.readFile(await abs(path)));
    },

    // Replaces through a hidden temporary file and a rename, so a crash never leaves the text cut.
    async writeText(path, text) {
      const p = checkedPath(path);
      if (!moves) {
        if (!rewrite) throw new Error(translate(NO_MOVES));
        return rewrite(p, text);
      }
      await mkdirAbs(parentPath(p));
      const scratch = `${parentPath(p) === '' ? '' : `${parentPath(p)}/`}.${baseName(p)}.${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}.tmp`;
      const at = await abs(scratch);
      try {
        await fs.writeFile(at, new TextEncoder().encode(text));
        await fs.rename(at, await abs(p));
      } catch (e) {
        await fs.remove(at, false).catch(() => {});
        throw e;
      }
    },

    async mediaUrl(path): Promise<MediaUrl> {
      const n = ++mediaCounter;
      basePromise ??= fs.mediaBaseUrl().catch(() => null);
      const base = await basePromise;
      const url = base
        ? `${base}${checkedPath(path).split('/').map(encodeURIComponent).join('/')}`
        : fs.assetUrl(await abs(path));
      return { url: `${url}?v=${n}`, revoke() {} };
    },

    async openWriter(path): Promise<LibraryWriter> {
      await mkdirAbs(parentPath(path));
      const rid = await fs.open(await abs(path), { write: true, create: true, truncate: true });
      return {
        async write(data) {
          // A blob goes to the host as it is: reading it into the page first costs a copy.
          let rest: Uint8Array | Blob = data instanceof Blob ? data : await bytesOf(data);
          const size = (d: Uint8Array | Blob) => (d instanceof Blob ? d.size : d.byteLength);
          while (size(rest) > 0) {
            const n = await fs.write(rid, rest);
            if (n <= 0) throw new Error(translate("Couldn't write to the file."));
            rest = rest instanceof Blob ? rest.slice(n) : rest.subarray(n);
          }
        },
        async close() {
          await fs.close(rid);
        },
      };
    },

    async freeSpace() {
      try {
        const n = await fs.freeSpace();
        return typeof n === 'number' && Number.isFinite(n) ? n : null;
      } catch {
        return null;
      }
    },

    absolutePath: abs,
    movesFiles: moves,
  };
  return backend;
}
