import { afterEach, describe, expect, it } from 'vitest';
import type { H264Encoder } from '../../../src/media/encoders';
import type { StreamDestination } from '../../../src/live/destinations';
import { buildEncoderArgs, buildSenderArgs, planCaptions } from '../../../src/live/liveArgs';
import { liveErrorText, liveStatusLines, type LiveStatus } from '../../../src/live/liveStatus';
import { DeviceLiveSession } from '../../../src/live/liveSession.svelte';
import { FakeHost, uninstallFakeHost } from '../../support/fakeHost';

const x264: H264Encoder = { id: 'x264', name: 'libx264', args: ['-preset', 'veryfast', '-profile:v', 'high', '-pix_fmt', 'yuv420p'], on: ['linux'] };
const dest = (over: Partial<StreamDestination> = {}): StreamDestination => ({
  id: 'd1', preset: 'custom', name: 'Local', server: 'rtmp://127.0.0.1:1935/live', key: 'k1', checked: [], ...over,
});
const after = (args: string[], flag: string) => args[args.indexOf(flag) + 1];

describe('encoder and sender arguments', () => {
  it('720p sets rate, peak and buffer; senders use TLS checks only for rtmps', () => {
    const enc = buildEncoderArgs({ kind: 'file', path: '/v/a b.mp4' }, '720p', x264);
    expect([after(enc, '-b:v'), after(enc, '-maxrate'), after(enc, '-bufsize')]).toEqual(['3000k', '3000k', '6000k']);
    expect(after(enc, '-filter_complex')).toContain('scale=1280:720:');
    expect(enc).toContain('/v/a b.mp4');
    expect(enc.slice(-1)).toEqual(['pipe:1']);
    const plain = buildSenderArgs(dest());
    const tls = buildSenderArgs(dest({ server: 'RTMPS://ingest.example/app/' }));
    expect(plain).not.toContain('-tls_verify');
    expect(tls.slice(-3)).toEqual(['-tls_verify', '1', 'RTMPS://ingest.example/app/k1']);
    expect(plain.at(-1)).toBe('rtmp://127.0.0.1:1935/live/k1');
  });

  it('pads a tall recording to 1080x1920 and feeds silence with -shortest when it has no sound', () => {
    const enc = buildEncoderArgs({ kind: 'stdin', hasAudio: false, tall: true }, '1080p', x264);
    expect(after(enc, '-filter_complex')).toBe(
      '[0:v:0]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30,format=yuv420p[v]',
    );
    // The silence is an input of its own, which -shortest ends with the picture.
    expect(enc.slice(enc.indexOf('-f'), enc.indexOf('-filter_complex'))).toEqual(['-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=stereo']);
    expect(enc.slice(enc.indexOf('-map'), enc.indexOf('-c:v'))).toEqual(['-map', '[v]', '-map', '1:a:0', '-shortest']);
    // A recording's sound runs through a graph of its own, so the picture never waits for it.
    const withSound = buildEncoderArgs({ kind: 'stdin', hasAudio: true }, '1080p', x264);
    expect(after(withSound, '-filter_complex')).toMatch(/format=yuv420p\[v\]$/);
    const maps = withSound.slice(withSound.indexOf('-map'), withSound.indexOf('-c:v'));
    expect(maps).toEqual(['-map', '[v]', '-map', '0:a:0', '-af', 'aresample=48000:async=1']);
    expect(withSound).not.toContain('-shortest');
  });

  it('reads a file in real time unless it is sent ahead', () => {
    expect(buildEncoderArgs({ kind: 'file', path: '/a.mp4' }, '1080p', x264).slice(8, 11)).toEqual(['-re', '-i', '/a.mp4']);
    expect(buildEncoderArgs({ kind: 'file', path: '/a.mp4', ahead: true }, '1080p', x264)).not.toContain('-re');
  });

  it('keeps a path that looks like an option or a graph one argument', () => {
    const enc = buildEncoderArgs({ kind: 'file', path: '-y;[0]nullsink' }, '1080p', x264);
    expect(enc[enc.indexOf('-i') + 1]).toBe('-y;[0]nullsink');
    expect(after(enc, '-filter_complex')).not.toContain('nullsink');
  });

  it('plans captions only for a file with cues', () => {
    const cues = [{ start: 0, end: 1.5, text: 'Hi' }];
    expect(planCaptions({ kind: 'file', path: '/a', captions: cues })).toEqual({ fps: 30, cues });
    expect(planCaptions({ kind: 'file', path: '/a', captions: [] })).toBeNull();
    expect(planCaptions({ kind: 'stdin', hasAudio: true })).toBeNull();
  });
});

describe('liveErrorText', () => {
  const sunday = dest({ name: 'Sunday service', key: 'sekrit' });
  it.each<[string, StreamDestination, boolean, string]>([
    ['Error opening output rtmp://x/•••', sunday, true, "Sunday service didn't accept the stream. Check the stream key, and the checklist for Sunday service."],
    ['rtmp://127.0.0.1:1/live/•••: Input/output error', dest({ name: 'Local 2' }), false, "Local 2 didn't accept the stream. Check the stream key, and the checklist for Local 2."],
    ['rtmp://127.0.0.1:1/live/•••: Input/output error', dest({ name: 'Local 2' }), true, 'The connection to Local 2 dropped.'],
    ['rtmp://127.0.0.1:9/live/k: Connection refused', dest({ name: 'Local 3' }), false, "Local 3's server refused the connection. Check the server URL."],
    ['Failed to resolve hostname nowhere', dest({ name: 'Boxes' }), false, "Couldn't find Boxes' server. Check the internet connection and the server URL."],
    ['Operation TIMED OUT', sunday, true, 'The connection to Sunday service timed out.'],
    ['[flv @ 0x55] something at sekrit\nsecond', sunday, true, 'Sunday service: something at •••'],
    ['[tls @ 0x1]\n\n', dest({ name: '' }), true, 'The stream to Another service stopped.'],
  ])('%j', (error, d, wasLive, sentence) => expect(liveErrorText(error, d, wasLive)).toBe(sentence));
});

describe('status lines', () => {
  const status = (over: Partial<LiveStatus>): LiveStatus => ({ session: 1, state: 'live', error: null, seconds: 0, speed: 1, destinations: [], ...over });
  const a = dest({ id: 'a', name: 'Local' });
  const b = dest({ id: 'b', name: 'Local 3' });
  const ds = (state: any, more: object = {}) => ({ state, retries: 0, error: null, kbps: 0, behind: false, ...more });

  it('names each destination by its state', () => {
    const lines = liveStatusLines(
      status({ destinations: [{ id: 'a', ...ds('live', { kbps: 4512 }) }, { id: 'b', ...ds('retrying', { retries: 1, error: 'x: Connection refused' }) }] }),
      [a, b, dest({ id: 'c', name: 'Later' })],
    );
    expect(lines).toEqual([
      'Live on Local · 4.5 Mb/s',
      "Reconnecting to Local 3 (try 2): Local 3's server refused the connection. Check the server URL.",
      'Connecting to Later…',
    ]);
    expect(liveStatusLines(status({ state: 'ended', destinations: [{ id: 'a', ...ds('ended') }] }), [a])).toEqual(['Ended on Local.']);
  });

  it.each([
    [5, 0.85, false],
    [11, 0.85, true],
    [11, 0.95, false],
  ])('after %d s at speed %d the 720p advice shows: %s', (seconds, speed, shown) => {
    const lines = liveStatusLines(status({ seconds, speed }), []);
    expect(lines.includes("This computer can't keep up with the stream. Try 720p.")).toBe(shown);
  });

  it('tells a failed session by the last line of its error', () => {
    expect(liveStatusLines(status({ state: 'failed', error: 'first\nlast line\n' }), [])).toEqual(['The stream stopped: last line']);
  });
});

describe('DeviceLiveSession', () => {
  afterEach(uninstallFakeHost);

  function host() {
    const h = new FakeHost();
    const writes: string[] = [];
    let fail = false;
    h.handle('live_start', (args) => {
      // The engine reports before live_start has answered.
      h.emit('live-status', { session: 7, state: 'starting', error: null, seconds: 0, speed: null, destinations: [] });
      h.emit('live-status', { session: 6, state: 'failed', error: 'other', seconds: 0, speed: null, destinations: [] });
      (host as any).plan = args.plan;
      return 7;
    });
    h.handle('live_write', (_args, call) => {
      if (fail) throw new Error('gone');
      writes.push(`${call.headers['x-live-session']}:${new TextDecoder().decode(call.body)}`);
      return null;
    });
    h.handle('live_stop', () => null);
    h.install();
    return { h, writes, failNext: () => (fail = true) };
  }

  it('sends the plan, takes early events of its own session, writes in order and drops writes after a failure', async () => {
    const { h, writes, failNext } = host();
    const s = await DeviceLiveSession.start({ kind: 'stdin', hasAudio: true }, [dest({ id: 'quorvel' }), dest()], '720p', { encoder: async () => x264 });
    const plan = (host as any).plan;
    expect(plan.fromStdin).toBe(true);
    expect(plan.destinations.map((d: any) => d.id)).toEqual(['d1']);
    expect(s.status?.state).toBe('starting');
    await Promise.all([s.write(new Blob(['a'])), s.write(new TextEncoder().encode('b'))]);
    expect(writes).toEqual(['7:a', '7:b']);
    // Bytes, not a Blob: only typed arrays take the host's direct road.
    expect(h.calls.filter((c) => c.cmd === 'live_write').every((c) => c.body instanceof Uint8Array)).toBe(true);
    failNext();
    await s.write(new Blob(['c']));
    await s.write(new Blob(['d']));
    expect(writes).toHaveLength(2);
    h.emit('live-status', { session: 7, state: 'live', error: null, seconds: 3, speed: 1, destinations: [{ id: 'd1', state: 'live', retries: 0, error: null, kbps: 10, behind: false }] });
    expect(s.wentLive.has('d1')).toBe(true);
    h.emit('live-status', { session: 7, state: 'ended', error: null, seconds: 3, speed: 1, destinations: [] });
    expect(s.over).toBe(true);
    expect(h.calls.filter((c) => c.cmd === 'live_write')).toHaveLength(3);
  });

  it('fails without an H.264 encoder, and a refused start leaves no listener', async () => {
    const { h } = host();
    await expect(DeviceLiveSession.start({ kind: 'stdin', hasAudio: true }, [dest()], '720p', { encoder: async () => null })).rejects.toThrow(
      'This copy of ffmpeg has no H.264 encoder to stream with.',
    );
    h.handle('live_start', () => {
      throw 'No destinations.';
    });
    await expect(DeviceLiveSession.start({ kind: 'stdin', hasAudio: true }, [dest()], '720p', { encoder: async () => x264 })).rejects.toBeDefined();
    expect((h as any).listeners.get('main')?.size ?? 0).toBe(0);
  });

  // A fake broadcast: what the session hands it, in order.
  function relayed(id = 'b-1') {
    const got: string[] = [];
    const made: { destinations: StreamDestination[]; options: unknown }[] = [];
    const b = {
      id,
      piece: (seq: number, bytes: number) => got.push(`${seq}:${bytes}`),
      finish: (seq: number) => got.push(`end ${seq}`),
      sendCaptions: async (cues: unknown[]) => void got.push(`captions ${cues.length}`),
      stop: async () => void got.push('stopped'),
    };
    const factory = async (destinations: StreamDestination[], options: unknown) => (made.push({ destinations, options }), b as any);
    return { got, made, factory };
  }
  const piece = (session: number, seq: number, last = false, id = 'quorvel') => ({ session, id, seq, bytes: last ? 0 : 1000 + seq, last });

  it.each([
    ['live now', null, ['-re', '-i', '/v/a.mp4']],
    ['scheduled', Date.UTC(2031, 0, 1), ['-i', '/v/a.mp4']],
  ] as const)('through the service (%s): one pieces destination, its pieces to the broadcast in order', async (_name, startAt, input) => {
    const { h } = host();
    const r = relayed();
    const relay = { delayMinutes: 0, startAt, watch: { chatMode: 'anyone' as const, rewind: true, access: 'anyone' as const } };
    h.handle('live_start', (args) => {
      // A piece can come before live_start has answered.
      h.emit('live-piece', piece(7, 0));
      (host as any).plan = args.plan;
      return 7;
    });
    const cues = [{ start: 0, end: 1, text: 'Hi' }];
    const s = await DeviceLiveSession.start({ kind: 'file', path: '/v/a.mp4', captions: cues }, [dest({ id: 'quorvel' }), dest()], '720p', {
      encoder: async () => x264, relay, title: 'Talk', durationSeconds: 12, broadcast: r.factory,
    });
    const plan = (host as any).plan;
    expect(plan.destinations).toEqual([{ id: 'quorvel', pieces: 'b-1' }]);
    expect(plan.encoderArgs.slice(8, 8 + input.length)).toEqual(input);
    expect(r.made).toHaveLength(1);
    expect(r.made[0].destinations.map((d) => d.id)).toEqual(['d1']);
    expect(r.made[0].options).toEqual({ startAt, delayMinutes: 0, watch: relay.watch, title: 'Talk', durationSeconds: 12 });
    expect(s.relayed).not.toBeNull();
    expect(s.destinations.map((d) => d.name)).toEqual(['Quorvel']);
    h.emit('live-piece', piece(7, 1));
    h.emit('live-piece', piece(6, 5));
    h.emit('live-piece', piece(7, 9, false, 'd1'));
    // The final status may come before the last piece: the pieces still reach the broadcast.
    h.emit('live-status', { session: 7, state: 'ended', error: null, seconds: 3, speed: 1, destinations: [] });
    h.emit('live-piece', piece(7, 2));
    h.emit('live-piece', piece(7, 2, true));
    h.emit('live-piece', piece(7, 3));
    expect(r.got).toEqual(['captions 1', '0:1000', '1:1001', '2:1002', 'end 2']);
    expect((h as any).listeners.get('main')?.size ?? 0).toBe(0);
  });

  it('stops the broadcast it made when live_start fails', async () => {
    const { h } = host();
    const r = relayed();
    h.handle('live_start', () => {
      throw 'No destinations.';
    });
    const relay = { delayMinutes: 0, startAt: null, watch: null };
    await expect(DeviceLiveSession.start({ kind: 'stdin', hasAudio: true }, [dest()], '720p', { encoder: async () => x264, relay, broadcast: r.factory })).rejects.toBeDefined();
    expect(r.got).toEqual(['stopped']);
    expect((h as any).listeners.get('main')?.size ?? 0).toBe(0);
  });
});
