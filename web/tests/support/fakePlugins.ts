// The host's platform plugins (other than "fs", see fakeFs.ts) answered by a fake host,
// with the same commands, arguments, replies and refusals as docs/host-plugins.md.
import type { FakeHost } from './fakeHost';

export interface FakeProgram {
  /** Lines written to standard output and error, in order, then the exit status. */
  stdout?: string[];
  stderr?: string[];
  code?: number | null;
  signal?: number | null;
  /** Keep running until killed. */
  hang?: boolean;
}

export interface FakeUpdate {
  version: string;
  body?: string;
  date?: string;
  bytes: Uint8Array;
  /** false: installing fails as a bad signature does. */
  signatureValid?: boolean;
}

export interface FakePlugins {
  /** What "bin/quorvel-ffmpeg" does for an argument list. */
  sidecar: (args: string[]) => FakeProgram;
  /** Answers of the next dialogs, in order (null = cancelled). */
  dialogAnswers: (string | string[] | null)[];
  opened: string[];
  revealed: string[];
  exits: number[];
  restarts: number;
  currentLinks: string[];
  update: FakeUpdate | null;
  installed: string[];
  appData: string;
  /** Sends links as a second launch would. */
  deliverLinks(links: string[]): void;
}

const SIDECAR = new Set(['bin/quorvel-ffmpeg', 'quorvel-ffmpeg']);
const URL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

function refuseProgram(program: string): never {
  throw new Error(`The program "${program}" isn't allowed to run.`);
}

export function installFakePlugins(host: FakeHost, appData = '/home/user/.local/share/com.quorvelworks.quorvel'): FakePlugins {
  const state: FakePlugins = {
    sidecar: () => ({ code: 0 }),
    dialogAnswers: [],
    opened: [],
    revealed: [],
    exits: [],
    restarts: 0,
    currentLinks: [],
    update: null,
    installed: [],
    appData,
    deliverLinks(links) {
      state.currentLinks = [...links];
      host.emit('deep-link://new-url', links);
    },
  };
  let nextPid = 4000;
  let nextRid = 1;
  const running = new Map<number, (signal: number) => void>();
  const resources = new Map<number, unknown>();

  const checkProgram = (args: { program: string; options?: { sidecar?: boolean } }) => {
    if (!SIDECAR.has(args.program) || args.options?.sidecar !== true) refuseProgram(args.program);
  };

  host.handle('plugin:shell|execute', (args: { program: string; args: string[]; options?: { sidecar?: boolean } }) => {
    checkProgram(args);
    const p = state.sidecar(args.args ?? []);
    return {
      code: p.code ?? 0,
      signal: p.signal ?? null,
      stdout: (p.stdout ?? []).map((l) => l + '\n').join(''),
      stderr: (p.stderr ?? []).map((l) => l + '\n').join(''),
    };
  });
  host.handle('plugin:shell|spawn', (args: { program: string; args: string[]; options?: { sidecar?: boolean }; onEvent: unknown }, call) => {
    checkProgram(args);
    const send = call.channel(args.onEvent);
    const pid = nextPid++;
    const p = state.sidecar(args.args ?? []);
    const finish = (status: { code: number | null; signal: number | null }) => {
      running.delete(pid);
      send({ event: 'Terminated', payload: status });
    };
    queueMicrotask(() => {
      for (const line of p.stdout ?? []) send({ event: 'Stdout', payload: line });
      for (const line of p.stderr ?? []) send({ event: 'Stderr', payload: line });
      if (p.hang) running.set(pid, (signal) => finish({ code: null, signal }));
      else finish({ code: p.code ?? 0, signal: p.signal ?? null });
    });
    if (p.hang) running.set(pid, (signal) => finish({ code: null, signal }));
    return pid;
  });
  host.handle('plugin:shell|kill', (args: { cmd?: string; pid: number }) => {
    const stop = running.get(args.pid);
    if (!stop) throw new Error(`No process with the id ${args.pid} was started here.`);
    stop(9);
    return null;
  });

  const nextDialog = () => (state.dialogAnswers.length ? state.dialogAnswers.shift()! : null);
  host.handle('plugin:dialog|open', () => nextDialog());
  host.handle('plugin:dialog|save', () => nextDialog());

  host.handle('plugin:opener|open_url', (args: { url: string }) => {
    let url: URL;
    try {
      url = new URL(args.url);
    } catch {
      throw new Error(`This address can't be opened: ${args.url}`);
    }
    if (!URL_SCHEMES.has(url.protocol) || /[\s\u0000-\u001f]/.test(args.url)) throw new Error(`This address can't be opened: ${args.url}`);
    state.opened.push(args.url);
    return null;
  });
  host.handle('plugin:opener|reveal_item_in_dir', (args: { path: string }) => {
    state.revealed.push(args.path);
    return null;
  });

  host.handle('plugin:process|exit', (args: { code?: number }) => {
    state.exits.push(args.code ?? 0);
    return null;
  });
  host.handle('plugin:process|restart', () => {
    state.restarts++;
    return null;
  });

  host.handle('plugin:deep-link|get_current', () => (state.currentLinks.length ? [...state.currentLinks] : null));

  host.handle('plugin:path|resolve_directory', (args: { directory: string; path?: string }) => {
    const base = args.directory === 'appCache' ? appData.replace('/.local/share/', '/.cache/') : appData;
    if (args.path?.startsWith('/')) throw new Error("invalid args `path` for command `resolve_directory`: expected a relative path");
    return args.path ? `${base}/${args.path}` : base;
  });

  host.handle('plugin:updater|check', () => {
    const u = state.update;
    if (!u) return null;
    const rid = nextRid++;
    resources.set(rid, u);
    return { rid, currentVersion: __QUORVEL_VERSION__, version: u.version, date: u.date ?? '', body: u.body ?? '', rawJson: { version: u.version } };
  });
  host.handle('plugin:updater|download', (args: { rid: number; onEvent: unknown }, call) => {
    const u = resources.get(args.rid) as FakeUpdate | undefined;
    if (!u) throw new Error(`The resource ${args.rid} doesn't exist or was already closed.`);
    const send = call.channel(args.onEvent);
    send({ event: 'Started', data: { contentLength: u.bytes.length } });
    for (let o = 0; o < u.bytes.length; o += 1024) send({ event: 'Progress', data: { chunkLength: Math.min(1024, u.bytes.length - o) } });
    send({ event: 'Finished' });
    const rid = nextRid++;
    resources.set(rid, u.bytes);
    return rid;
  });
  host.handle('plugin:updater|install', (args: { updateRid: number; bytesRid: number }) => {
    const u = resources.get(args.updateRid) as FakeUpdate | undefined;
    if (!u || !resources.has(args.bytesRid)) throw new Error(`The resource ${args.bytesRid} doesn't exist or was already closed.`);
    if (u.signatureValid === false) throw new Error("The update's signature doesn't match its contents. Nothing was installed.");
    state.installed.push(u.version);
    return null;
  });
  if (!host.commands.has('plugin:resources|close'))
    host.handle('plugin:resources|close', (args: { rid: number }) => {
      if (!resources.delete(args.rid)) throw new Error(`The resource ${args.rid} doesn't exist or was already closed.`);
      return null;
    });
  return state;
}
