// A recording that goes live, when its panel closes at each step of the start, and the
// stream's lines outliving the panel.
import { describe, expect, it } from 'vitest';
import { startLiveRecording } from '../../../src/live/recorderLive';
import { LiveStreams } from '../../../src/live/liveStreams.svelte';
import { isCancelled } from '../../../src/media/recorder/countdown.svelte';
import type { LiveStatus } from '../../../src/live/liveStatus';
import type { StreamDestination } from '../../../src/live/destinations';

type Step = 'live' | 'record' | null;

/** A start whose panel closes once the given step has answered; what ran is logged. */
async function startClosingAfter(closeAfter: Step, goLive = true) {
  const log: string[] = [];
  let open = true;
  let fed: ((chunk: Blob) => void) | undefined;
  const run = startLiveRecording({
    open: () => open,
    live: goLive
      ? async () => {
          log.push('live started');
          if (closeAfter === 'live') open = false;
          return { write: async () => void log.push('written'), stop: async () => void log.push('live stopped') };
        }
      : undefined,
    repair: false,
    onSession: () => log.push('lines shown'),
    record: async (onChunk) => {
      fed = onChunk;
      log.push('recorder started');
      if (closeAfter === 'record') open = false;
      return 'recorder';
    },
    discard: async () => void log.push('recorder discarded'),
  });
  const outcome = await run.then(
    (r) => r,
    (e: unknown) => e,
  );
  return { log, outcome, fed };
}

describe('startLiveRecording', () => {
  it.each<[string, Step, string[]]>([
    ['closed while the stream was starting: nothing records, the stream stops', 'live', ['live started', 'lines shown', 'live stopped']],
    ['closed between the countdown and the recorder starting: both end', 'record', ['live started', 'lines shown', 'recorder started', 'recorder discarded', 'live stopped']],
  ])('%s', async (_, step, expected) => {
    const { log, outcome } = await startClosingAfter(step);
    expect(log).toEqual(expected);
    expect(isCancelled(outcome)).toBe(true);
  });

  it('feeds the recorder\'s pieces to the stream while the panel stays open', async () => {
    const { log, outcome, fed } = await startClosingAfter(null);
    expect(outcome).toMatchObject({ recorder: 'recorder' });
    fed!(new Blob([new Uint8Array(4)]));
    await (outcome as { feed: { stop(): Promise<void> } }).feed.stop();
    expect(log).toEqual(['live started', 'lines shown', 'recorder started', 'written', 'live stopped']);
  });

  it('discards a recorder that started after the panel closed, also without a stream', async () => {
    const { log, outcome, fed } = await startClosingAfter('record', false);
    expect(log).toEqual(['recorder started', 'recorder discarded']);
    expect(fed).toBeUndefined();
    expect(isCancelled(outcome)).toBe(true);
  });

  it('stops the stream when the recorder fails to start, and passes the failure on', async () => {
    const log: string[] = [];
    const failure = new Error('The camera is busy.');
    const outcome = await startLiveRecording({
      open: () => true,
      live: async () => ({ write: async () => {}, stop: async () => void log.push('live stopped') }),
      repair: false,
      record: async () => {
        throw failure;
      },
      discard: async () => void log.push('discarded'),
    }).catch((e: unknown) => e);
    expect(outcome).toBe(failure);
    expect(log).toEqual(['live stopped']);
  });
});

describe('LiveStreams', () => {
  const local: StreamDestination = { id: 'a', preset: 'custom', name: 'Local', server: 'rtmp://127.0.0.1/live', key: 'k1', checked: [] };
  const status = (state: LiveStatus['state'], d: LiveStatus['destinations'][number]['state']): LiveStatus => ({
    session: 1,
    state,
    error: null,
    seconds: 12,
    speed: 1,
    destinations: [{ id: 'a', state: d, retries: 0, error: null, kbps: 4500, behind: false }],
  });

  it('keeps a stream\'s lines after its panel closes, following the stream until closed', async () => {
    const streams = new LiveStreams();
    const stops: number[] = [];
    const session = { status: status('live', 'live'), destinations: [local], wentLive: new Set(['a']), over: false, stop: async () => void stops.push(1) };
    const shown = streams.add(session);
    expect(streams.away).toEqual([]);
    streams.panelClosed(shown);
    expect(streams.away.map((s) => s.lines)).toEqual([['Live on Local · 4.5 Mb/s']]);
    await shown.stop();
    expect(stops).toEqual([1]);
    session.status = status('ended', 'ended');
    session.over = true;
    expect(shown.lines).toEqual(['Ended on Local.']);
    await shown.stop();
    expect(stops).toEqual([1]);
    streams.dismiss(shown);
    expect(streams.all).toEqual([]);
  });

  it('drops a stream without destinations with its panel', () => {
    const streams = new LiveStreams();
    streams.panelClosed(streams.add({ status: null, destinations: [], wentLive: new Set(), over: true, stop: async () => {} }));
    expect(streams.all).toEqual([]);
  });
});
