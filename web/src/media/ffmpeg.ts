// The one way the page runs the FFmpeg sidecar that ships beside the host: an argument list
// (never a command line), the output collected line by line, progress read from its log.
import { translate } from '../core/i18n';
import { Channel, invoke } from '../host';
import { inApp, isPhoneApp } from '../shell/platform';

export const FFMPEG_SIDECAR = 'bin/quorvel-ffmpeg';

export interface RunResult {
  /** Exit code; null when the process ended by a signal. */
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface RunOptions {
  cwd?: string;
  signal?: AbortSignal;
  /** Called with a fraction 0..1, or null while the total length is unknown. */
  onProgress?: (fraction: number | null) => void;
  /** The total length in seconds; when given (even null) "Duration:" lines are ignored. */
  durationSecs?: number | null;
  foreground?: boolean;
}

type ShellEvent =
  | { event: 'Stdout' | 'Stderr'; payload: string }
  | { event: 'Terminated'; payload: { code: number | null; signal: number | null } }
  | { event: 'Error'; payload: string };

const clock = /(\d+):(\d+):(\d+(?:\.\d+)?)/;

/** Seconds of the first "h:mm:ss(.frac)" in the text, or null. */
export function parseFfmpegTime(text: string): number | null {
  const m = clock.exec(text);
  if (!m) return null;
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

const durationLine = /Duration: (\d+:\d+:\d+(?:\.\d+)?)/;
const timeField = /time=(\d+:\d+:\d+(?:\.\d+)?)/;

/** Follows FFmpeg's log: learns the total from "Duration:" unless given, reports each "time=". */
export function progressReader(durationSecs: number | null | undefined, report: (fraction: number | null) => void) {
  let total: number | null = durationSecs === undefined ? null : durationSecs;
  const learn = durationSecs === undefined;
  return (line: string) => {
    if (learn) {
      const d = durationLine.exec(line);
      if (d) total = parseFfmpegTime(d[1]);
    }
    const t = timeField.exec(line);
    if (!t) return;
    const at = parseFfmpegTime(t[1]);
    report(at !== null && total !== null && total !== 0 ? Math.min(1, at / total) : null);
  };
}

/** On a phone host, asks to keep working in the background; elsewhere nothing to do. */
export async function keepWorking(working: boolean): Promise<void> {
  if (!isPhoneApp()) return;
  try {
    await invoke('plugin:media|keep_working', { working });
  } catch (e) {
    console.warn("Couldn't keep working in the background:", e);
  }
}

export function abortError(): Error {
  const e = new Error(translate('Export cancelled.'));
  e.name = 'AbortError';
  return e;
}

/** Runs the sidecar; resolves with its exit code and output whatever the code. */
export function runFfmpegSidecar(args: readonly string[], options: RunOptions = {}): Promise<RunResult> {
  if (!inApp()) return Promise.reject(new Error(translate('FFmpeg sidecar is only available in the desktop app.')));
  const { signal } = options;
  if (signal?.aborted) return Promise.reject(signal.reason);

  return new Promise<RunResult>((resolve, reject) => {
    let stdout = '';
    let stderr = '';
    let settled = false;
    let pid: number | null = null;
    let killWanted = false;
    const progress = options.onProgress ? progressReader(options.durationSecs, options.onProgress) : null;

    // A cancelled run answers once its process has ended, so that the caller may remove the
    // files it was writing; only a kill that can't be sent answers at once.
    const kill = () => {
      if (pid === null) return;
      invoke('plugin:shell|kill', { cmd: 'killChild', pid }).catch(() => finish(() => reject(abortError())));
    };
    const onAbort = () => {
      killWanted = true;
      kill();
    };
    const finish = (settle: () => void) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      settle();
    };

    const channel = new Channel<ShellEvent>((msg) => {
      switch (msg.event) {
        case 'Stdout':
          stdout += `${msg.payload}\n`;
          break;
        case 'Stderr':
          stderr += `${msg.payload}\n`;
          progress?.(msg.payload);
          break;
        case 'Terminated':
          channel.close();
          finish(() => (killWanted ? reject(abortError()) : resolve({ code: msg.payload?.code ?? null, stdout, stderr })));
          break;
        case 'Error':
          channel.close();
          finish(() => reject(new Error(String(msg.payload))));
          break;
      }
    });

    signal?.addEventListener('abort', onAbort, { once: true });
    const spawnOptions: Record<string, unknown> = { sidecar: true };
    if (options.cwd !== undefined) spawnOptions.cwd = options.cwd;
    invoke<number>('plugin:shell|spawn', { program: FFMPEG_SIDECAR, args: [...args], options: spawnOptions, onEvent: channel }).then(
      (id) => {
        pid = id;
        // An abort that came before the id still ends the process.
        if (killWanted) kill();
      },
      (err) => {
        channel.close();
        finish(() => reject(err instanceof Error ? err : new Error(String(err))));
      },
    );
  });
}
