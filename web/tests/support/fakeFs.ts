// The host's file-system plugin, path service, resource closing and `free_space`, answered by
// a fake host over node:fs in a temporary data folder. Same commands, arguments and replies as
// the host: raw bodies carry their path or handle in "x-fs-*" headers, reads reply bytes.
import { mkdtempSync, rmSync } from 'node:fs';
import * as fsp from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { FakeHost } from './fakeHost';

export interface FakeFs {
  /** The application data folder; the library is its folder "library". */
  dataDir: string;
  libraryDir: string;
  /** Commands that fail with the given message until cleared (to test failure roads). */
  failing: Map<string, string>;
  dispose(): void;
}

function stat(st: import('node:fs').Stats) {
  return {
    isFile: st.isFile(),
    isDirectory: st.isDirectory(),
    isSymlink: st.isSymbolicLink(),
    size: st.size,
    mtime: Math.floor(st.mtimeMs),
    atime: Math.floor(st.atimeMs),
    birthtime: st.birthtimeMs > 0 ? Math.floor(st.birthtimeMs) : null,
    readonly: false,
    mode: st.mode,
  };
}

export function installFakeFs(host: FakeHost, options: { freeSpace?: number } = {}): FakeFs {
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvel-lib-'));
  const handles = new Map<number, fsp.FileHandle & { pos: number }>();
  let nextRid = 1;
  const failing = new Map<string, string>();

  // Every path must stay inside the data folder, as the host's scope demands.
  const inside = (p: unknown): string => {
    if (typeof p !== 'string' || !(p === dataDir || p.startsWith(`${dataDir}/`)) || p.split('/').includes('..')) {
      throw new Error(`The path ${String(p)} isn't allowed.`);
    }
    return p;
  };
  const on = (cmd: string, fn: Parameters<FakeHost['handle']>[1]) =>
    host.handle(cmd, (args, call) => {
      const f = failing.get(cmd);
      if (f !== undefined) throw new Error(f);
      return fn(args, call);
    });
  const handle = (rid: unknown) => {
    const h = handles.get(Number(rid));
    if (!h) throw new Error(`The resource ${String(rid)} doesn't exist or was already closed.`);
    return h;
  };

  on('plugin:path|resolve_directory', () => dataDir);
  on('plugin:fs|exists', async ({ path }) => {
    try {
      await fsp.stat(inside(path));
      return true;
    } catch {
      return false;
    }
  });
  on('plugin:fs|read_dir', async ({ path }) =>
    (await fsp.readdir(inside(path), { withFileTypes: true })).map((d) => ({
      name: d.name,
      isDirectory: d.isDirectory(),
      isFile: d.isFile(),
      isSymlink: d.isSymbolicLink(),
    })),
  );
  on('plugin:fs|stat', async ({ path }) => stat(await fsp.stat(inside(path))));
  on('plugin:fs|mkdir', async ({ path, options }) => {
    await fsp.mkdir(inside(path), { recursive: !!options?.recursive });
    return null;
  });
  on('plugin:fs|remove', async ({ path, options }) => {
    const p = inside(path);
    const st = await fsp.lstat(p);
    if (st.isDirectory()) {
      if (options?.recursive) await fsp.rm(p, { recursive: true });
      else await fsp.rmdir(p);
    } else {
      await fsp.unlink(p);
    }
    return null;
  });
  on('plugin:fs|rename', async ({ oldPath, newPath }) => {
    await fsp.rename(inside(oldPath), inside(newPath));
    return null;
  });
  on('plugin:fs|read_file', async ({ path }) => new Uint8Array(await fsp.readFile(inside(path))));
  on('plugin:fs|read_text_file', async ({ path }) => new Uint8Array(await fsp.readFile(inside(path))));
  on('plugin:fs|write_file', async (_args, call) => {
    const path = inside(decodeURIComponent(call.headers['x-fs-path'] ?? ''));
    await fsp.writeFile(path, call.body ?? new Uint8Array(0));
    return null;
  });
  on('plugin:fs|open', async ({ path, options }) => {
    const o = options ?? { read: true };
    const flags = o.write ? (o.truncate ? 'w' : o.create ? 'a+' : 'r+') : 'r';
    const fh = Object.assign(await fsp.open(inside(path), o.write && o.read && !o.truncate ? 'r+' : flags), { pos: 0 });
    const rid = nextRid++;
    handles.set(rid, fh);
    return rid;
  });
  on('plugin:fs|seek', async ({ rid, offset, whence }) => {
    const h = handle(rid);
    const base = whence === 0 ? 0 : whence === 1 ? h.pos : (await h.stat()).size;
    h.pos = base + Number(offset);
    return h.pos;
  });
  on('plugin:fs|read', async ({ rid, len }) => {
    const h = handle(rid);
    const buf = new Uint8Array(Number(len));
    const { bytesRead } = await h.read(buf, 0, buf.byteLength, h.pos);
    h.pos += bytesRead;
    return buf.subarray(0, bytesRead);
  });
  on('plugin:fs|write', async (_args, call) => {
    const h = handle(call.headers['x-fs-rid']);
    const body = call.body ?? new Uint8Array(0);
    let done = 0;
    while (done < body.byteLength) {
      const { bytesWritten } = await h.write(body, done, body.byteLength - done, h.pos);
      done += bytesWritten;
      h.pos += bytesWritten;
    }
    return body.byteLength;
  });
  on('plugin:resources|close', async ({ rid }) => {
    const h = handle(rid);
    handles.delete(Number(rid));
    await h.close();
    return null;
  });
  on('free_space', () => options.freeSpace ?? 123_456_789);
  on('media_base_url', () => {
    throw new Error('Command media_base_url not found');
  });

  return {
    dataDir,
    libraryDir: join(dataDir, 'library'),
    failing,
    dispose() {
      for (const h of handles.values()) void h.close();
      handles.clear();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
