import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, uninstallFakeHost, type FakeCall } from '../../support/fakeHost';
import { keepWorking, parseFfmpegTime, progressReader, runFfmpegSidecar } from '../../../src/media/ffmpeg';
import { finalizeArgs, finalizingPaths } from '../../../src/media/finalize';

let host: FakeHost;
let spawned: { args: any; send: (m: unknown) => void }[];
let killed: unknown[];

beforeEach(() => {
  vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'linux' });
  host = new FakeHost().install('main');
  spawned = [];
  killed = [];
  host.handle('plugin:shell|kill', (args) => {
    killed.push(args);
    return null;
  });
});
afterEach(() => {
  uninstallFakeHost();
  vi.unstubAllGlobals();
});

/** A spawn that answers its pid when `release` is called, and keeps the channel for the test. */
function spawnAnswer(pid = 77) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  host.handle('plugin:shell|spawn', async (args, call: FakeCall) => {
    spawned.push({ args, send: call.channel(args.onEvent) });
    await gate;
    return pid;
  });
  return release;
}

describe('parsing', () => {
  it.each([
    ['frame=1 time=00:01:02.50 bitrate=1', 62.5],
    ['Duration: 01:00:00.00, start', 3600],
    ['time=N/A', null],
    ['no clock here', null],
  ])('%s', (text, seconds) => {
    expect(parseFfmpegTime(text)).toBe(seconds);
  });

  it('reports null before any duration and fractions once it is known', () => {
    const seen: (number | null)[] = [];
    const read = progressReader(undefined, (f) => seen.push(f));
    read('frame=1 time=00:00:01.00');
    read('  Duration: 00:00:10.00, start: 0.000000');
    read('frame=2 time=00:00:05.00');
    read('frame=3 time=00:00:12.00');
    expect(seen).toEqual([null, 0.5, 1]);
  });

  it('keeps a given duration, even null', () => {
    const seen: (number | null)[] = [];
    const none = progressReader(null, (f) => seen.push(f));
    none('Duration: 00:00:10.00');
    none('time=00:00:05.00');
    const given = progressReader(20, (f) => seen.push(f));
    given('Duration: 00:00:10.00');
    given('time=00:00:05.00');
    expect(seen).toEqual([null, 0.25]);
  });
});

describe('runFfmpegSidecar', () => {
  it('fails outside the app', async () => {
    vi.stubGlobal('window', {});
    await expect(runFfmpegSidecar(['-version'])).rejects.toThrow('FFmpeg sidecar is only available in the desktop app.');
  });

  it('spawns the sidecar with the argument list and collects lines and the exit code', async () => {
    const release = spawnAnswer();
    const progress: (number | null)[] = [];
    const run = runFfmpegSidecar(['-i', 'a b.mp4', 'out.mp4'], { cwd: '/tmp', onProgress: (f) => progress.push(f) });
    await vi.waitFor(() => expect(spawned).toHaveLength(1));
    expect(spawned[0].args).toMatchObject({
      program: 'bin/quorvel-ffmpeg',
      args: ['-i', 'a b.mp4', 'out.mp4'],
      options: { cwd: '/tmp', sidecar: true },
    });
    release();
    const { send } = spawned[0];
    send({ event: 'Stderr', payload: 'Duration: 00:00:04.00, start' });
    send({ event: 'Stdout', payload: 'out line' });
    send({ event: 'Stderr', payload: 'time=00:00:01.00' });
    send({ event: 'Terminated', payload: { code: 1, signal: null } });
    expect(await run).toEqual({ code: 1, stdout: 'out line\n', stderr: 'Duration: 00:00:04.00, start\ntime=00:00:01.00\n' });
    expect(progress).toEqual([0.25]);
  });

  it('rejects with the host error message', async () => {
    spawnAnswer();
    const run = runFfmpegSidecar([]);
    await vi.waitFor(() => expect(spawned).toHaveLength(1));
    spawned[0].send({ event: 'Error', payload: 'Broken pipe.' });
    await expect(run).rejects.toThrow('Broken pipe.');
  });

  it('kills a process aborted before its id arrived, once the id arrives, and answers when it has ended', async () => {
    const release = spawnAnswer(91);
    const abort = new AbortController();
    const run = runFfmpegSidecar(['-i', 'x'], { signal: abort.signal });
    let answered = false;
    run.catch(() => (answered = true));
    await vi.waitFor(() => expect(spawned).toHaveLength(1));
    abort.abort();
    expect(killed).toEqual([]);
    release();
    await vi.waitFor(() => expect(killed).toEqual([{ cmd: 'killChild', pid: 91 }]));
    expect(answered).toBe(false);
    spawned[0].send({ event: 'Terminated', payload: { code: null, signal: 9 } });
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: 'Export cancelled.' });
  });

  it('refuses an already aborted signal without spawning', async () => {
    const abort = new AbortController();
    abort.abort(new Error('stopped'));
    await expect(runFfmpegSidecar([], { signal: abort.signal })).rejects.toThrow('stopped');
    expect(host.calls.filter((c) => c.cmd === 'plugin:shell|spawn')).toEqual([]);
  });
});

describe('keepWorking', () => {
  it('asks only a phone host, and a refusal only warns', async () => {
    const asked: unknown[] = [];
    host.handle('plugin:media|keep_working', (args) => {
      asked.push(args);
      throw new Error('No background time left.');
    });
    await keepWorking(true);
    expect(asked).toEqual([]);
    vi.stubGlobal('window', { __webhost: {}, __QUORVEL_TARGET__: 'android' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await keepWorking(true);
    expect(asked).toEqual([{ working: true }]);
    expect(warn.mock.calls[0][0]).toBe("Couldn't keep working in the background:");
    warn.mockRestore();
  });
});

describe('finalising', () => {
  it('names the scratch and backup beside the file and copies streams, MP4 with faststart', () => {
    expect(finalizingPaths('Recordings/Video/Rec.WEBM')).toEqual({
      tmp: 'Recordings/Video/Rec.WEBM.finalizing.webm',
      original: 'Recordings/Video/Rec.WEBM.finalizing.webm.original',
    });
    expect(finalizeArgs('a.mp4', 'in', 'out')).toEqual([
      '-hide_banner', '-v', 'error', '-y', '-i', 'in', '-map', '0', '-c', 'copy', '-movflags', '+faststart', 'out',
    ]);
    expect(finalizeArgs('a.webm', 'in', 'out')).not.toContain('-movflags');
  });
});
