// The host's platform plugins (other than "fs", see fakeFs.ts) answered by a fake host,
// with the same commands, arguments, replies and refusals as docs/host-plugins.md.
import { mkdirSync, realpathSync, statSync } from 'node:fs';
import { isAbsolute, normalize } from 'node:path';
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
  /** Files shown with `reveal_in_folder`. */
  shownInFolder: string[];
  /** What `media_support` answers. */
  mediaSupport: { missing: { element: string; alternatives: string[]; package: string | null }[]; packages: string[] };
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
    shownInFolder: [],
    mediaSupport: { missing: [], packages: [] },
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
  installMediaAndScreen(host, state);
  return state;
}

const UNAVAILABLE = "This isn't available on this system.";
const NO_NATIVE_SCREEN = "Native screen recording isn't available here.";

/** The host's library-path rule: "/" and "\\" separate; "library" first; no prefix, root, "..", leading "." or NUL. */
export function isLibraryPath(text: string): boolean {
  if (text.includes('\0') || /^([A-Za-z]:|[\\/])/.test(text)) return false;
  const raw = text.split(/[\\/]/).filter((p) => p !== '');
  if (raw[0] === '.') return false;
  const parts = raw.filter((p) => p !== '.');
  return parts.length >= 2 && parts[0] === 'library' && !parts.includes('..');
}

function installMediaAndScreen(host: FakeHost, state: FakePlugins) {
  const resolve = (text: string): string => {
    if (!isLibraryPath(text)) throw new Error(`Not a library path: ${text}`);
    return `${state.appData}/${text.split(/[\\/]/).filter((p) => p !== '' && p !== '.').join('/')}`;
  };
  const resolveFile = (text: string): string => {
    const abs = resolve(text);
    let file = false;
    try {
      file = statSync(abs).isFile();
    } catch {
      file = false;
    }
    if (!file) throw new Error(`File not found: ${text}`);
    return abs;
  };
  const makeParent = (abs: string) => mkdirSync(abs.slice(0, abs.lastIndexOf('/')), { recursive: true });
  const needString = (cmd: string, args: Record<string, unknown>, key: string) => {
    if (typeof args[key] !== 'string') throw new Error(`invalid args \`${key}\` for command \`${cmd}\`: expected a string`);
    return args[key] as string;
  };
  const needBool = (cmd: string, args: Record<string, unknown>, key: string) => {
    if (typeof args[key] !== 'boolean') throw new Error(`invalid args \`${key}\` for command \`${cmd}\`: expected a boolean`);
    return null;
  };

  host.handle('plugin:media|share', (args: Record<string, unknown>) => {
    resolveFile(needString('share', args, 'path'));
    throw new Error(UNAVAILABLE);
  });
  host.handle('plugin:media|save_to_gallery', (args: Record<string, unknown>) => {
    resolveFile(needString('save_to_gallery', args, 'path'));
    throw new Error(UNAVAILABLE);
  });
  host.handle('plugin:media|export_recording_to_mp4', (args: Record<string, unknown>) => {
    resolveFile(needString('export_recording_to_mp4', args, 'inputPath'));
    makeParent(resolve(needString('export_recording_to_mp4', args, 'outputPath')));
    throw new Error(UNAVAILABLE);
  });
  host.handle('plugin:media|hold_orientation', (args: Record<string, unknown>) => needBool('hold_orientation', args, 'hold'));
  host.handle('plugin:media|keep_working', (args: Record<string, unknown>) => needBool('keep_working', args, 'working'));

  host.handle('plugin:screen|is_available', () => ({
    native: false,
    webview: true,
    backend: 'webview',
    canPickWindow: true,
    canSelectRegion: true,
    canCaptureSystemAudio: true,
    recordsCamera: false,
    liveFeed: false,
    systemStarts: false,
    cameraBeside: true,
  }));
  host.handle('plugin:screen|start', (args: { args?: { outputPath?: unknown; region?: Record<string, number> | null; camera?: { outputPath?: unknown } | null } }) => {
    const a = args.args;
    if (!a || typeof a.outputPath !== 'string') throw new Error('invalid args `args` for command `start`: missing field outputPath');
    makeParent(resolve(a.outputPath));
    if (a.camera) makeParent(resolve(String(a.camera.outputPath)));
    const r = a.region;
    if (r && !(r.x >= 0 && r.x <= 1 && r.y >= 0 && r.y <= 1 && r.width > 0 && r.height > 0 && r.x + r.width <= 1.000001 && r.y + r.height <= 1.000001))
      throw new Error('The selected region is outside the screen.');
    throw new Error(NO_NATIVE_SCREEN);
  });
  for (const cmd of ['pick', 'snapshot', 'stop', 'allow_bubble'])
    host.handle(`plugin:screen|${cmd}`, () => {
      throw new Error(NO_NATIVE_SCREEN);
    });
  host.handle('plugin:screen|release', () => null);
  host.handle('plugin:screen|bubble_allowed', () => ({ allowed: false }));

  host.handle('media_support', () => structuredClone(state.mediaSupport));
  host.handle('reveal_in_folder', (args: Record<string, unknown>) => {
    const path = needString('reveal_in_folder', args, 'path');
    const real = (p: string) => {
      try {
        return realpathSync(p);
      } catch {
        return null;
      }
    };
    const root = real(state.appData) ?? state.appData;
    const item = real(path);
    const where = item ?? normalize(path);
    if (path.includes('\0') || !isAbsolute(path) || !(where === root || where.startsWith(`${root}/`)))
      throw new Error(`"${path}" isn't in the app's data folder.`);
    if (item === null) throw new Error(`"${path}" doesn't exist.`);
    state.shownInFolder.push(item);
    return null;
  });
}
