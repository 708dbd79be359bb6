// A device that joined a session: introduces itself to the host, keeps the host's state and
// script, sends remote-control commands and streams its connection log.
import {
  PieceAssembler,
  newPeerId,
  parseFrame,
  serialise,
  otherVersion as otherVersionMarker,
  type AskCommand,
  type Frame,
  type Kind,
  type Role,
  type SessionScript,
  type SessionState,
} from './protocol';
import { ConnectionLog, checkCloud, logBatches } from './connectionLog';
import { RelaySocket, probeHooks, type SocketLike, type SocketState } from './relaySocket.svelte';
import { CameraSender } from './rtcLink.svelte';
import { noteRtc } from './rtcLog';
import { IceServerCache, type IceAnswer } from './iceServers';
import { TakeSender, type TakeSenderOptions } from './takes.svelte';
import { FeedSender, feedRecordingPossible, type FeedSenderOptions } from './feed.svelte';
import type { LinkState } from './rtcLink.svelte';

export interface JoinedDeviceOptions {
  room: string;
  kind: Kind;
  /** The socket address for a peer id. */
  socketUrl: (peer: string) => string;
  log?: ConnectionLog;
  openSocket?: (url: string) => SocketLike;
  now?: () => number;
  /** ICE servers for the room (POST /v1/relay/<room>/ice). */
  ice?: () => Promise<IceAnswer | null>;
  /** Whether this platform has WebRTC. */
  webrtc?: boolean;
  /** Whether this device can record its own take (it has a media recorder); and how (tests). */
  takes?: boolean | TakeSenderOptions;
  /** Whether this device can record a cloud feed; and how (tests). */
  feed?: boolean | Pick<FeedSenderOptions, 'makeRecorder' | 'supported' | 'makeStream'>;
}

const tickMs = 20_000;
const logEveryMs = 5_000;
const hostQuietMs = 50_000;
const needGapMs = 10_000;
const logQueueLimit = 64 * 1024;
const cloudCheckGapMs = 30_000;
const directWaitMs = 15_000;

export class JoinedDevice {
  role = $state<Role>('remote');
  choosing = $state(true);
  state = $state<SessionState | null>(null);
  script = $state<{ info: SessionScript; text: string } | null>(null);
  ended = $state(false);
  otherVersion = $state(false);
  hostQuiet = $state(false);
  via = $state<null | 'rtc' | 'relay'>(null);

  readonly id = newPeerId();
  readonly kind: Kind;
  readonly room: string;
  readonly log: ConnectionLog;
  private readonly socket: RelaySocket;
  private readonly pieces = new PieceAssembler();
  private readonly now: () => number;
  private readonly url: string;
  private hostHeardAt: number;
  private lastNeed: { rev: string; at: number } | null = null;
  private sentLog = 0;
  private tickTimer: ReturnType<typeof setInterval> | null = null;
  private logTimer: ReturnType<typeof setInterval> | null = null;
  private unprobe: (() => void) | null = null;
  private lastSummary = '';
  private lastCloudCheck = -Infinity;
  private noted = new Set<string>();
  private left = false;
  readonly camera: CameraSender | null;
  /** This camera's own full-quality recordings for the host; none without WebRTC. */
  readonly takes: TakeSender | null;
  /** The picture through the relay, where the host can't take it directly. */
  readonly feed: FeedSender | null;
  private fallback: ReturnType<typeof setTimeout> | null = null;
  private sending = false;
  private video: MediaStreamTrack | null = null;
  private audio: MediaStreamTrack | null = null;

  constructor(o: JoinedDeviceOptions) {
    this.kind = o.kind;
    this.room = o.room;
    this.now = o.now ?? Date.now;
    this.log = o.log ?? new ConnectionLog({ now: this.now });
    this.hostHeardAt = this.now();
    this.url = o.socketUrl(this.id);
    const webrtc = o.webrtc ?? typeof RTCPeerConnection !== 'undefined';
    const takes = o.takes ?? TakeSender.possible();
    this.takes = webrtc && takes !== false ? new TakeSender(takes === true ? {} : takes) : null;
    const feed = o.feed ?? feedRecordingPossible();
    this.feed =
      feed === false
        ? null
        : new FeedSender({
            ...(feed === true ? {} : feed),
            id: this.id,
            socket: {
              text: (frame) => this.socket.send(frame),
              bytes: (buffer) => this.socket.send(buffer),
              queued: () => this.socket.queued,
            },
          });
    this.camera = webrtc
      ? new CameraSender({
          id: this.id,
          send: (f) => this.send(f),
          ice: new IceServerCache(o.ice ?? null),
          now: this.now,
          onChannel: (channel) => this.takes?.setChannel(channel),
          watch: (pc, servers) => noteRtc(pc, servers, this.log, 'rtc'),
        })
      : null;
    this.socket = new RelaySocket({
      url: () => this.url,
      open: o.openSocket,
      now: this.now,
      log: (line) => this.log.note(`socket: ${line}`),
      onOpen: () => {
        this.hello();
        this.sendLog();
        if (this.via === 'rtc' && this.camera && this.camera.state !== 'connected' && this.camera.state !== 'off') this.camera.connect();
      },
      onMessage: (text) => this.frame(parseFrame(text)),
      onLost: () => {
        const now = this.now();
        if (now - this.lastCloudCheck < cloudCheckGapMs) return;
        this.lastCloudCheck = now;
        void checkCloud(this.log, this.url);
      },
    });
  }

  get connection(): SocketState {
    return this.socket.state;
  }

  /** The host records this camera. */
  get recorded(): boolean {
    const s = this.state;
    if (!s || !s.recording || this.role !== 'camera') return false;
    if (s.take?.camera === this.id) return true;
    if (!('recordingCamera' in s)) return this.via !== null;
    return s.recordingCamera === this.id;
  }

  join(): void {
    this.log.note(`session: joined, as ${this.choosing ? 'one choosing its role' : this.role}`);
    this.socket.start();
    this.unprobe = typeof window === 'undefined' ? null : probeHooks(this.socket);
    this.tickTimer = setInterval(() => this.tick(), tickMs);
    this.logTimer = setInterval(() => this.sendLog(), logEveryMs);
  }

  leave(): void {
    if (this.left) return;
    this.left = true;
    this.log.note('session: left');
    this.sendLog();
    if (!this.ended) this.send({ v: 1, t: 'bye', id: this.id });
    this.shutDown();
  }

  /** Sends this camera's picture (and sound when given) to the host. */
  sendCamera(video: MediaStreamTrack | null, audio: MediaStreamTrack | null): void {
    const soundChanged = !!audio !== !!this.audio;
    if (video !== this.video || audio !== this.audio) {
      this.log.note(`camera: sending picture ${video ? describeTrack(video) : 'none'}, sound ${audio ? 'on' : 'off'}`);
    }
    const changed = video !== this.video || audio !== this.audio;
    this.video = video;
    this.audio = audio;
    this.camera?.setTracks(video, audio);
    if (changed && this.via === 'relay') this.startFeed();
    this.probe();
    if (soundChanged) this.hello();
    if (!this.sending) {
      this.sending = true;
      this.chooseLink();
    }
  }

  stopCamera(): void {
    if (this.sending) this.log.note('camera: stopped sending');
    this.takes?.clear();
    this.takes?.setChannel(null);
    this.sending = false;
    this.video = this.audio = null;
    this.camera?.stop();
    this.feed?.stop();
    this.stopFallback();
    this.via = null;
  }

  /** The state of whichever link carries the picture, as the camera page shows it. */
  get linkState(): LinkState {
    if (this.via === 'relay') return this.feed?.state === 'sending' ? 'connected' : this.feed?.state === 'behind' ? 'connecting' : 'off';
    return this.camera?.state ?? 'off';
  }

  private stopFallback(): void {
    if (this.fallback !== null) clearTimeout(this.fallback);
    this.fallback = null;
  }

  private startFeed(): void {
    if (this.video) this.feed?.start(this.video, this.audio);
    else this.feed?.stop();
  }

  private toFeed(note: string): void {
    this.log.note(note);
    this.stopFallback();
    this.camera?.stop();
    this.via = 'relay';
    this.startFeed();
    this.hello();
  }

  /** The direct link when both ends have WebRTC, else the cloud feed where the host takes it. */
  private chooseLink(): void {
    const s = this.state;
    if (!this.sending || !s || this.via !== null) return;
    const cloud = s.relays && this.feed !== null;
    if (s.cameras && this.camera) {
      this.log.note('camera: connecting device to device (WebRTC)');
      this.via = 'rtc';
      this.camera.connect();
      if (cloud) {
        this.fallback = setTimeout(() => {
          this.fallback = null;
          if (this.via === 'rtc' && this.camera?.state !== 'connected')
            this.toFeed(`camera: no direct connection in ${directWaitMs / 1000} s: sending through the cloud`);
        }, directWaitMs);
      }
      return;
    }
    if (cloud) {
      this.toFeed('camera: sending through the cloud (no WebRTC at one end)');
      return;
    }
    const key = `cant ${!!this.camera} ${s.cameras} ${s.relays}`;
    if (this.noted.has(key)) return;
    this.noted.add(key);
    this.log.note(
      `camera: can't send (WebRTC here: ${this.camera ? 'yes' : 'no'}; the other device takes WebRTC: ${s.cameras ? 'yes' : 'no'}, the cloud's: ${s.relays ? 'yes' : 'no'}, recording here: ${this.feed ? 'yes' : 'no'})`,
    );
  }

  /** Records this camera's own take while the host's state asks for one, else stops. */
  private followTake(s: SessionState): void {
    const takes = this.takes;
    if (!takes) return;
    const take = s.take;
    if (take && take.camera === this.id && this.role === 'camera' && !this.choosing && this.sending && this.video) {
      if (!takes.recording) this.log.note(`take: recording this camera's own take too (${take.type})`);
      takes.start(take.id, new MediaStream(this.audio ? [this.video, this.audio] : [this.video]), take.type);
    } else if (takes.recording) {
      this.log.note("take: this camera's own recording stops");
      takes.stop();
    }
  }

  private shutDown(): void {
    this.stopCamera();
    if (this.tickTimer !== null) clearInterval(this.tickTimer);
    if (this.logTimer !== null) clearInterval(this.logTimer);
    this.tickTimer = this.logTimer = null;
    this.unprobe?.();
    this.unprobe = null;
    this.socket.stop();
  }

  setRole(role: Role): boolean {
    if (role === this.role && !this.choosing) return true;
    if (this.recorded) return false;
    if (this.role === 'camera' && role !== 'camera') this.stopCamera();
    this.log.note(`session: ${this.choosing ? 'picked' : 'changed to'} ${role}`);
    this.role = role;
    this.choosing = false;
    this.hello();
    this.checkScript();
    return true;
  }

  ask(command: AskCommand): void {
    this.send({ v: 1, t: 'ask', id: this.id, ask: command });
  }

  report(word: number): void {
    this.send({ v: 1, t: 'at', id: this.id, word: Math.max(-1, Math.floor(word)) });
  }

  probe(): void {
    this.socket.probe();
  }

  private send(frame: Frame): boolean {
    if (this.ended) return false;
    return this.socket.send(serialise(frame));
  }

  private hello(): void {
    const f: Extract<Frame, { t: 'hello' }> = { v: 1, t: 'hello', id: this.id, role: this.role, kind: this.kind };
    if (this.choosing) f.choosing = true;
    else if (this.role === 'camera') {
      f.mic = this.audio !== null;
      // A take travels on the direct link's data channel only.
      f.takes = this.takes !== null && this.via !== 'relay';
    }
    this.send(f);
  }

  private sendLog(): void {
    if (this.socket.state !== 'open' || this.socket.queued > logQueueLimit) return;
    const { from, lines } = this.log.since(this.sentLog);
    let at = from;
    for (const batch of logBatches(lines)) {
      if (!this.send({ v: 1, t: 'log', id: this.id, lines: batch })) break;
      at += batch.length;
    }
    this.sentLog = at;
  }

  private tick(): void {
    this.hello();
    if (this.role === 'camera' && !this.choosing) this.probe();
    const quiet = this.now() - this.hostHeardAt > hostQuietMs;
    if (quiet !== this.hostQuiet) {
      this.log.note(quiet ? `host: not heard from in ${hostQuietMs / 1000} s` : 'host: heard again');
      this.hostQuiet = quiet;
    }
    this.checkScript();
    if (this.via !== 'rtc' || !this.camera) return;
    if (this.camera.state === 'failed' && this.state?.relays && this.feed) this.toFeed("camera: couldn't connect directly again: sending through the cloud");
    else this.camera.check();
  }

  private checkScript(): void {
    if (this.role === 'camera' || this.choosing) return;
    const wanted = this.state?.script;
    if (!wanted || this.script?.info.rev === wanted.rev) return;
    const now = this.now();
    if (this.lastNeed && this.lastNeed.rev === wanted.rev && now - this.lastNeed.at < needGapMs) return;
    if (this.send({ v: 1, t: 'need', id: this.id, rev: wanted.rev })) this.lastNeed = { rev: wanted.rev, at: now };
  }

  private heard(): void {
    this.hostHeardAt = this.now();
    if (this.hostQuiet) {
      this.hostQuiet = false;
      this.log.note('host: heard again');
    }
  }

  private summary(s: SessionState): string {
    const parts = [s.prompter ? 'prompter open' : 'prompter closed'];
    parts.push(this.recorded ? 'recording this camera' : s.recording ? 'recording' : 'not recording');
    if (s.take?.camera === this.id) parts.push('this camera recording itself too');
    const me = s.peers.find((p) => p.id === this.id);
    if (!me) parts.push('this device not listed yet');
    else if (me.role === 'camera' && !me.choosing) parts.push(`this camera's picture ${me.live ? 'coming in' : 'not coming in'} there`);
    const ways = [s.cameras ? 'WebRTC' : '', s.relays ? 'through the cloud' : ''].filter(Boolean);
    parts.push(`takes cameras: ${ways.length ? ways.join(' or ') : 'no'}`);
    return parts.join(', ');
  }

  private frame(f: Frame | typeof otherVersionMarker | null): void {
    if (this.ended || !f) return;
    if (f === otherVersionMarker) {
      if (!this.noted.has('version')) {
        this.noted.add('version');
        this.log.note('session: the other device speaks another version of this');
      }
      this.otherVersion = true;
      return;
    }
    switch (f.t) {
      case 'state': {
        this.heard();
        this.otherVersion = false;
        this.state = f.s;
        const summary = this.summary(f.s);
        if (summary !== this.lastSummary) {
          this.lastSummary = summary;
          this.log.note(`host: ${summary}`);
        }
        if (!f.s.script) this.script = null;
        if (this.socket.state === 'open' && !f.s.peers.some((p) => p.id === this.id)) this.hello();
        this.checkScript();
        if (this.via === 'rtc' && this.camera?.state === 'off' && f.s.cameras) this.camera.connect();
        this.chooseLink();
        this.followTake(f.s);
        return;
      }
      case 'piece': {
        const done = this.pieces.add(f);
        const info = this.state?.script;
        if (done && info && done.rev === info.rev) {
          this.script = { info, text: done.text };
          this.lastNeed = null;
        }
        return;
      }
      case 'who':
        this.heard();
        this.hello();
        return;
      case 'rtc':
        if (this.via !== 'relay') this.camera?.receive(f);
        return;
      case 'again':
        if (f.id === this.id && this.via === 'relay') this.feed?.again();
        return;
      case 'end':
        this.log.note('session: ended by the device that started it');
        this.ended = true;
        this.shutDown();
        return;
      default:
        // Frames of joined devices, and camera frames this device doesn't take.
        return;
    }
  }
}

/** "<width>×<height>, <fps> fps, <facing>" from the track's settings, else its kind. */
export function describeTrack(track: MediaStreamTrack | null): string {
  if (!track) return 'none';
  const s = typeof track.getSettings === 'function' ? track.getSettings() : {};
  const parts: string[] = [];
  if (s.width && s.height) parts.push(`${s.width}×${s.height}`);
  if (s.frameRate) parts.push(`${Math.round(s.frameRate)} fps`);
  if (s.facingMode) parts.push(s.facingMode);
  return parts.length ? parts.join(', ') : track.kind;
}
