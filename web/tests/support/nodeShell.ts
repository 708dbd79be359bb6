// The host's shell plugin (spawn and kill of the FFmpeg sidecar) answered by a fake host with
// real child processes: the same commands, arguments, channel messages and texts as the host,
// so media code runs against the real FFmpeg without the application.
import { spawn, type ChildProcess } from 'node:child_process';
import { StringDecoder } from 'node:string_decoder';
import { constants } from 'node:os';
import type { FakeHost } from './fakeHost';

export const SYSTEM_FFMPEG = '/usr/bin/ffmpeg';

export interface NodeShell {
  /** Processes started and not yet ended, by id. */
  readonly running: ReadonlyMap<number, ChildProcess>;
  /** Every argument list spawned, in order. */
  readonly spawned: string[][];
  /** Ends every process still running and waits for it. */
  dispose(): Promise<void>;
}

/** Splits a stream into lines at "\n", "\r" and "\r\n", as the host does. */
function lineSplitter(emit: (line: string) => void) {
  const decoder = new StringDecoder('utf8');
  let pending = '';
  let afterCr = false;
  const feed = (text: string) => {
    for (const ch of text) {
      if (ch === '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = ch === '\r';
      if (ch === '\n' || ch === '\r') {
        emit(pending);
        pending = '';
      } else pending += ch;
    }
  };
  return {
    push: (chunk: Buffer) => feed(decoder.write(chunk)),
    end: () => {
      feed(decoder.end());
      if (pending !== '') emit(pending);
      pending = '';
    },
  };
}

const signalNumber = (name: NodeJS.Signals | null): number | null =>
  name === null ? null : ((constants.signals as Record<string, number>)[name] ?? null);

/** Answers `plugin:shell|spawn` and `|kill` with real processes; the sidecar runs `program`. */
export function installNodeShell(host: FakeHost, program: string = SYSTEM_FFMPEG): NodeShell {
  const running = new Map<number, ChildProcess>();
  const ended = new Map<number, Promise<void>>();
  const spawned: string[][] = [];

  host.handle('plugin:shell|spawn', (args, call) => {
    const name = String(args.program);
    if ((name !== 'bin/quorvel-ffmpeg' && name !== 'quorvel-ffmpeg') || args.options?.sidecar !== true) {
      throw new Error(`The program "${name}" isn't allowed to run.`);
    }
    if (!Array.isArray(args.args) || !args.args.every((a: unknown) => typeof a === 'string')) {
      throw new Error(`These arguments aren't allowed for "${name}".`);
    }
    const send = call.channel(args.onEvent);
    spawned.push([...args.args]);
    const child = spawn(program, args.args, { cwd: args.options?.cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    return new Promise<number>((resolve, reject) => {
      child.once('error', (e: NodeJS.ErrnoException) => {
        const why = e.code === 'ENOENT' ? `The program "${name}" can't be found at ${program}.` : `Couldn't start "${name}": ${e.message}.`;
        reject(new Error(why));
      });
      child.once('spawn', () => {
        const pid = child.pid!;
        running.set(pid, child);
        const out = lineSplitter((payload) => send({ event: 'Stdout', payload }));
        const err = lineSplitter((payload) => send({ event: 'Stderr', payload }));
        child.stdout!.on('data', out.push);
        child.stderr!.on('data', err.push);
        ended.set(
          pid,
          new Promise<void>((done) =>
            child.once('close', (code, signal) => {
              out.end();
              err.end();
              running.delete(pid);
              send({ event: 'Terminated', payload: { code, signal: signalNumber(signal) } });
              done();
            }),
          ),
        );
        resolve(pid);
      });
    });
  });

  host.handle('plugin:shell|kill', (args) => {
    const child = running.get(Number(args.pid));
    if (args.cmd !== 'killChild' || !child) throw new Error(`No process with the id ${args.pid} was started here.`);
    child.kill('SIGKILL');
    return null;
  });

  return {
    running,
    spawned,
    async dispose() {
      for (const child of running.values()) child.kill('SIGKILL');
      await Promise.all(ended.values());
    },
  };
}
