// The cloud feed between a camera's sender and the host's receiver, over a paired in-memory socket
// that can lose or hold frames, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import {
  FeedReceiver,
  FeedSender,
  feedMediaType,
  feedPlaybackPossible,
  feedTiming,
  type FeedPlayerLike,
  type FeedRecorder,
} from '../../../src/sessions/feed.svelte';
import { decodeFeedFrame, encodeFeedFrame, feedPayloadLimit } from '../../../src/sessions/feedFrame';
import { parseFrame } from '../../../src/sessions/protocol';

class Player implements FeedPlayerLike {
  onPlaying: ((playing: boolean) => void) | null = null;
  readonly stream = null;
  types: string[] = [];
  got: number[][] = [];
  closed = false;
  constructor(private readonly plays = (_t: string): boolean => true) {}
  begin(type: string) {
    this.types.push(type);
    this.got.push([]);
    return this.plays(type);
  }
  append(bytes: Uint8Array) {
    this.got.at(-1)!.push(...bytes);
  }
  close() {
    this.closed = true;
  }
}

class Recorder implements FeedRecorder {
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  stopped = false;
  constructor(public mimeType: string) {}
  start() {}
  stop() {
    this.stopped = true;
  }
  chunk(bytes: number[] | Uint8Array) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

/** A camera and a host joined by a socket whose frames the test can drop or hold back. */
function link({ supported = (_t: string): boolean => true, plays = (_t: string): boolean => true } = {}) {
  const recorders: Recorder[] = [];
  const players: Player[] = [];
  const agains: string[] = [];
  let queued = 0;
  let drop: (bytes: Uint8Array) => boolean = () => false;
  const receiver = new FeedReceiver({
    send: (f) => {
      agains.push(f.id);
      sender.again();
    },
    makePlayer: () => {
      const p = new Player(plays);
      players.push(p);
      return p;
    },
  });
  const sender: FeedSender = new FeedSender({
    id: 'cam1',
    socket: {
      text: (frame) => {
        const f = parseFrame(frame);
        if (f && f !== 'other version' && f.t === 'feed') receiver.feed(f);
      },
      bytes: (buffer) => {
        if (!drop(buffer)) receiver.bytes(buffer);
      },
      queued: () => queued,
    },
    supported,
    makeRecorder: (_s, type) => {
      const r = new Recorder(type);
      recorders.push(r);
      return r;
    },
    makeStream: () => ({}) as MediaStream,
  });
  return {
    sender,
    receiver,
    recorders,
    players,
    agains,
    setQueued: (n: number) => (queued = n),
    setDrop: (f: typeof drop) => (drop = f),
    track: { kind: 'video' } as MediaStreamTrack,
    sound: { kind: 'audio' } as MediaStreamTrack,
  };
}

/** Lets the sender's chunk chain run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('feed frames', () => {
  it('encodes ids up to 64 bytes and refuses longer ones', () => {
    const frame = encodeFeedFrame({ id: 'é'.repeat(32), n: 7, seq: 4_000_000_000, payload: new Uint8Array([1, 2]) });
    expect(decodeFeedFrame(frame)).toMatchObject({ id: 'é'.repeat(32), n: 7, seq: 4_000_000_000 });
    expect(() => encodeFeedFrame({ id: 'a'.repeat(65), n: 0, seq: 0, payload: new Uint8Array() })).toThrow('The id is too long.');
  });

  it.each([
    ['shorter than the header', [70, 1, 1, 97]],
    ['another first byte', [71, 1, 1, 97, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['another version', [70, 2, 1, 97, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['an empty id', [70, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['an id longer than 64', [70, 1, 65, ...new Array(80).fill(97)]],
    ['shorter than its id', [70, 1, 9, 97, 0, 0, 0, 0, 0, 0, 0, 0]],
  ])('ignores a message %s', (_name, bytes) => {
    expect(decodeFeedFrame(new Uint8Array(bytes))).toBeNull();
  });

  it('never throws on any bytes, and reads back what it encoded', () => {
    fc.assert(fc.property(fc.uint8Array({ maxLength: 200 }), (b) => void decodeFeedFrame(b)));
    fc.assert(
      fc.property(
        fc.string({ minLength: 1, maxLength: 16 }),
        fc.nat(),
        fc.nat(),
        fc.uint8Array({ maxLength: 64 }),
        (id, n, seq, payload) => {
          const back = decodeFeedFrame(encodeFeedFrame({ id, n, seq, payload }));
          expect(back && { ...back, payload: [...back.payload] }).toEqual({ id, n, seq, payload: [...payload] });
        },
      ),
    );
  });
});

describe('media types', () => {
  it.each([
    ['video/webm;codecs=vp8,opus', 'video/webm;codecs="vp8,opus"'],
    ['video/webm; codecs="vp9"', 'video/webm;codecs="vp9"'],
    ['video/webm', 'video/webm;codecs="vp8,opus"'],
    ['video/mp4', 'video/mp4;codecs="avc1.42E01E,mp4a.40.2"'],
    ['video/x-matroska;codecs=avc1', 'video/x-matroska;codecs="avc1"'],
    ['video/ogg', 'video/ogg'],
  ])('%s is played as %s', (type, wanted) => expect(feedMediaType(type)).toBe(wanted));

  it('a Linux page never plays a feed', () => {
    expect(feedPlaybackPossible('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe(false);
  });
});

describe('the cloud feed', () => {
  it('announces each recording in the first type it can record, with or without sound', () => {
    const l = link({ supported: (t) => t !== 'video/webm;codecs=vp8,opus' });
    l.sender.start(l.track, l.sound);
    expect(l.players[0].types).toEqual(['video/webm']);
    expect(l.sender.state).toBe('sending');
    l.sender.start(l.track, null);
    expect(l.players[0].types.at(-1)).toBe('video/webm;codecs=vp8');
    expect(l.recorders[0].stopped).toBe(true);
  });

  it('cuts chunks into pieces of at most 60 KiB and the host gets the same bytes in order', async () => {
    const l = link();
    l.sender.start(l.track, null);
    const big = Uint8Array.from({ length: feedPayloadLimit * 2 + 5 }, (_, i) => i % 251);
    l.recorders[0].chunk(big);
    l.recorders[0].chunk([]);
    l.recorders[0].chunk([9, 9]);
    await settle();
    expect(Buffer.from(l.players[0].got[0]).equals(Buffer.from([...big, 9, 9]))).toBe(true);
    expect(l.agains).toEqual([]);
  });

  it('a gap asks again once, ignores the rest of that recording, and plays the next one from its start', async () => {
    const l = link();
    l.sender.start(l.track, null);
    let seq = 0;
    l.setDrop(() => seq++ === 4);
    for (let i = 0; i < 8; i++) l.recorders[0].chunk([i]);
    await settle();
    expect(l.agains).toEqual(['cam1']);
    expect(l.recorders).toHaveLength(2);
    expect(l.players[0].got).toEqual([[0, 1, 2, 3], []]);
    // Stragglers of the old recording change nothing.
    l.recorders[0].chunk([99]);
    l.recorders[1].chunk([50]);
    l.recorders[1].chunk([51]);
    await settle();
    expect(l.players[0].got[1]).toEqual([50, 51]);
    expect(l.agains).toHaveLength(1);
  });

  it('asks again at most every 2 s while nothing plays', () => {
    const agains: string[] = [];
    const r = new FeedReceiver({ send: (f) => agains.push(f.id), makePlayer: () => new Player(), now: () => Date.now() });
    const stray = (seq: number) => r.bytes(encodeFeedFrame({ id: 'cam1', n: 3, seq, payload: new Uint8Array([1]) }));
    stray(0);
    stray(1);
    vi.advanceTimersByTime(feedTiming.againGapMs - 1);
    stray(2);
    vi.advanceTimersByTime(1);
    stray(3);
    expect(agains).toEqual(['cam1', 'cam1']);
  });

  it('stops recording past 2 MiB waiting, and starts a new recording once 256 KiB or less wait', async () => {
    const l = link();
    l.sender.start(l.track, null);
    l.setQueued(feedTiming.behindBytes + 1);
    l.recorders[0].chunk([1]);
    await settle();
    expect(l.sender.state).toBe('behind');
    expect(l.recorders[0].stopped).toBe(true);
    l.sender.again();
    expect(l.recorders).toHaveLength(1);
    l.setQueued(feedTiming.caughtUpBytes + 1);
    await vi.advanceTimersByTimeAsync(feedTiming.checkMs * 4);
    expect(l.recorders).toHaveLength(1);
    l.setQueued(feedTiming.caughtUpBytes);
    await vi.advanceTimersByTimeAsync(feedTiming.checkMs);
    expect(l.recorders).toHaveLength(2);
    expect(l.sender.state).toBe('sending');
    expect(l.players[0].types).toHaveLength(2);
  });

  it('lists the camera as it plays, fails one that never plays in 15 s or whose type it can’t play', async () => {
    const l = link();
    const states = () => l.receiver.cameras.map((c) => `${c.id} ${c.state} ${c.relayed}`);
    l.sender.start(l.track, null);
    expect(states()).toEqual(['cam1 connecting true']);
    l.players[0].onPlaying?.(true);
    expect(states()).toEqual(['cam1 connected true']);
    vi.advanceTimersByTime(feedTiming.startMs);
    expect(states()).toEqual(['cam1 connected true']);

    const cold = link();
    cold.sender.start(cold.track, null);
    vi.advanceTimersByTime(feedTiming.startMs);
    expect(cold.receiver.cameras[0].state).toBe('failed');

    const mute = link({ plays: () => false });
    mute.sender.start(mute.track, null);
    expect(mute.receiver.cameras[0].state).toBe('failed');
    mute.recorders[0].chunk([1]);
    await settle();
    expect(mute.players[0].got[0]).toEqual([]);
  });

  it('drop and clear close the players', () => {
    const l = link();
    l.sender.start(l.track, null);
    l.receiver.drop('cam1');
    expect(l.players[0].closed).toBe(true);
    expect(l.receiver.cameras).toEqual([]);
    expect(l.receiver.has('cam1')).toBe(false);
    l.sender.stop();
    expect(l.sender.state).toBe('off');
  });
});
