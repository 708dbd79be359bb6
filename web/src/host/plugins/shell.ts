// The host's shell plugin: programs its scope names (here the FFmpeg sidecar), from an
// argument list. Output arrives on a channel, one line per message, split at "\n" and "\r".
import { Channel, invoke } from '../index';

export interface ExitStatus {
  /** The exit code; null when a signal ended the process. */
  code: number | null;
  signal: number | null;
}

export interface ExecuteResult extends ExitStatus {
  stdout: string;
  stderr: string;
}

export type ShellEvent =
  | { event: 'Stdout'; payload: string }
  | { event: 'Stderr'; payload: string }
  | { event: 'Terminated'; payload: ExitStatus }
  | { event: 'Error'; payload: string };

export interface SpawnOptions {
  cwd?: string;
  /** Run a program that ships beside the application ("bin/quorvel-ffmpeg"). */
  sidecar?: boolean;
}

export function execute(program: string, args: string[], options: SpawnOptions = {}): Promise<ExecuteResult> {
  return invoke<ExecuteResult>('plugin:shell|execute', { program, args, options });
}

/** Starts the program; answers its process id. Messages come in order, "Terminated" last. */
export function spawn(
  program: string,
  args: string[],
  options: SpawnOptions,
  onEvent: (e: ShellEvent) => void,
): Promise<number> {
  const channel = new Channel<ShellEvent>(onEvent);
  return invoke<number>('plugin:shell|spawn', { program, args, options, onEvent: channel });
}

/** Ends a process this page's host started (SIGKILL). */
export function kill(pid: number): Promise<void> {
  return invoke<null>('plugin:shell|kill', { cmd: 'killChild', pid }).then(() => undefined);
}

export function stdinWrite(pid: number, buffer: string | number[]): Promise<void> {
  return invoke<null>('plugin:shell|stdin_write', { pid, buffer }).then(() => undefined);
}
