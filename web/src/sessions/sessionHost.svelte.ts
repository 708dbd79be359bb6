// The host of a device session: opens a relay room, keeps the list of joined devices, publishes
// the prompter's state and script to them and carries out their remote-control commands.
import {
  PeerList,
  hostSocketUrl,
  newPeerId,
  parseFrame,
  scriptRev,
  serialise,
  splitPieces,
  type AskCommand,
  type Frame,
  type SessionPeer,
  type SessionScript,
  type SessionState,
  type SessionTake,
} from './protocol';
import { ConnectionLog, DeviceLogs, checkCloud, describePeer, hostDetails, sessionLogHeader } from './connectionLog';
import { RelaySocket, probeHooks, type SocketLike, type SocketState } from './relaySocket.svelte';
import { CameraReceiver } from './rtcLink.svelte';
import { noteRtc } from './rtcLog';
import { IceServerCache, type IceAnswer } from './iceServers';
import { FeedPlayer, FeedReceiver, feedPlaybackPossible, type FeedPlayerLike } from './feed.svelte';
import { TakeReceiver, takeTexts, type TakeSink, type TakeTransfer } from './takes.svelte';

export interface PublishedScript {
  id: string;
  title: string;
  format: 'md' | 'txt';
  text: string;
}

/** The prompter's state as it publishes it: the state frame's own fields and the whole script. */
export type PrompterRecord = Pick<SessionState, 'position' | 'playing' | 'mode' | 'wpm' | 'textScale' | 'mirror'> & {
  script: PublishedScript | null;
  font: string;
};

export interface AttachedPrompter {
  ask(command: AskCommand): void;
  heard(word: number): void;
}

export interface SessionHostOptions {
  log?: ConnectionLog;
  openRoom: () => Promise<{ room: string; url: string }>;
  joinBase: () => string;
  onPrompterClosed?: (peers: SessionPeer[]) => void;
  /** ICE servers for a room (POST /v1/relay/<room>/ice). */
  ice?: (room: string) => Promise<IceAnswer | null>;
  /** Whether this platform has WebRTC; without it no camera is taken. */
  webrtc?: boolean;
  /** Whether this platform plays a camera's cloud feed, and its players (tests). */
  relays?: boolean;
  makePlayer?: () => FeedPlayerLike;
  /** Opens the relay socket (tests); the platform's WebSocket otherwise. */
  openSocket?: (url: string) => SocketLike;
  now?: () => number;
  /** Where cameras' own recordings are written; without it no take is asked for. */
  takeSink?: TakeSink;
  /** Free bytes in the library, and what must stay free beyond a camera's recording. */
  freeSpace?: () => Promise<number | null>;
  freeFloor?: number;
  sizeText?: (bytes: number) => string;
  /** The notices of a camera's recording on its way. */
  onTake?: {
    start?(t: TakeTransfer): void;
    done?(t: TakeTransfer): void;
    failed?(t: TakeTransfer): void;
  };
}

export type HostStatus = 'off' | 'starting' | 'on';

const stateGapMs = 80;
const tickMs = 20_000;
const detachGraceMs = 1_500;
const cloudCheckGapMs = 30_000;

export class SessionHost {
  status = $state<HostStatus>('off');
  error = $state<string | null>(null);
  room = $state<string | null>(null);
  peers = $state<SessionPeer[]>([]);
  joinUrl = $state<string | null>(null);
  recordingCamera = $state<string | null>(null);
  prompterOpen = $state(false);
  /** Camera links: none on a host without WebRTC or cloud-feed playback. */
  cameras = $state<{ id: string; stream: MediaStream | null; state: string; relayed?: boolean }[]>([]);
  /** Takes a camera at all: directly, or through the cloud. */
  readonly takesCameras: boolean;
  readonly webrtc: boolean;
  readonly takesFeeds: boolean;
  transfers = $state<TakeTransfer[]>([]);
  takeCamera = $state<string | null>(null);

  readonly log: ConnectionLog;
  private socket = $state<RelaySocket | null>(null);
  private readonly o: SessionHostOptions;
  private readonly now: () => number;
  private readonly list = new PeerList();
  private readonly deviceLogs = new DeviceLogs();
  private record: PrompterRecord | null = null;
  private script: SessionScript | null = null;
  private scriptText = '';
  private seq = 0;
  private lastStateAt = -Infinity;
  private stateTimer: ReturnType<typeof setTimeout> | null = null;
  private tickTimer: ReturnType<typeof setInterval> | null = null;
  private unprobe: (() => void) | null = null;
  private prompter: AttachedPrompter | null = null;
  private detachTimer: ReturnType<typeof setTimeout> | null = null;
  private recording = false;
  private take: SessionTake | null = null;
  private lastCloudCheck = -Infinity;
  private generation = 0;
  private receiver: CameraReceiver | null = null;
  private feeds: FeedReceiver | null = null;
  private takes: TakeReceiver | null = null;
  /** The camera each take of this session belongs to. */
  private takeCameras = new Map<string, string>();
  private notedLinks = new Map<string, string>();

  constructor(options: SessionHostOptions) {
    this.o = options;
    this.now = options.now ?? Date.now;
    this.log = options.log ?? new ConnectionLog({ now: this.now });
    this.webrtc = options.webrtc ?? typeof RTCPeerConnection !== 'undefined';
    this.takesFeeds = options.relays ?? feedPlaybackPossible();
    this.takesCameras = this.webrtc || this.takesFeeds;
  }

  get connection(): SocketState {
    return this.socket?.state ?? 'closed';
  }

  private note(text: string): void {
    this.log.note(text);
  }

  async start(): Promise<void> {
    if (this.status !== 'off') return;
    const generation = ++this.generation;
    this.status = 'starting';
    this.error = null;
    this.note('session: starting');
    for (const line of sessionLogHeader(this.now())) this.note(line);
    let opened: { room: string; url: string };
    try {
      opened = await this.o.openRoom();
    } catch (err) {
      if (generation !== this.generation) return;
      const message = err instanceof Error ? err.message : String(err);
      this.status = 'off';
      this.error = message;
      this.note(`session: couldn't open a room (${message})`);
      return;
    }
    if (generation !== this.generation || this.status !== 'starting') return;
    this.room = opened.room;
    this.joinUrl = `${new URL(this.o.joinBase()).origin}/j/${opened.room}`;
    const peerId = newPeerId();
    this.note(`session: room open; takes a camera by WebRTC: ${this.webrtc ? 'yes' : 'no'}, through the cloud: ${this.takesFeeds ? 'yes' : 'no'}`);
    const room = opened.room;
    this.takes = this.webrtc && this.o.takeSink ? this.takeReceiver(this.o.takeSink) : null;
    this.receiver = this.webrtc
      ? new CameraReceiver({
          send: (f) => this.socket?.send(serialise(f)),
          ice: new IceServerCache(this.o.ice ? () => this.o.ice!(room) : null),
          onChange: () => this.linksChanged(),
          onChannel: (camera, channel) => this.takes?.channel(camera, channel),
          watch: (pc, servers, camera) => noteRtc(pc, servers, this.log, `rtc camera ${camera.slice(0, 6)}`),
        })
      : null;
    this.feeds = this.takesFeeds
      ? new FeedReceiver({
          send: (f) => this.socket?.send(serialise(f)),
          makePlayer: this.o.makePlayer ?? (() => new FeedPlayer()),
          onChange: () => this.linksChanged(),
          accepts: (id) => this.peers.some((p) => p.id === id && p.role === 'camera' && !p.choosing),
          now: this.now,
        })
      : null;
    const url = hostSocketUrl(opened.url, peerId, this.takesFeeds);
    const socket = new RelaySocket({
      url: () => url,
      open: this.o.openSocket,
      now: this.now,
      log: (line) => this.note(`socket: ${line}`),
      onLost: () => {
        const now = this.now();
        if (now - this.lastCloudCheck < cloudCheckGapMs) return;
        this.lastCloudCheck = now;
        void checkCloud(this.log, url);
      },
      onOpen: () => {
        socket.send(serialise({ v: 1, t: 'who' }));
        this.sendState();
      },
      onMessage: (text) => this.frame(parseFrame(text)),
      onBytes: (bytes) => this.feeds?.bytes(bytes),
    });
    this.socket = socket;
    this.status = 'on';
    socket.start();
    this.unprobe = typeof window === 'undefined' ? null : probeHooks(socket);
    this.tickTimer = setInterval(() => {
      if (this.list.sweep(this.now())) this.updatePeers();
      this.takes?.check();
      this.sendState();
    }, tickMs);
  }

  private takeReceiver(sink: TakeSink): TakeReceiver {
    const mb = (n: number | null) => Math.round((n ?? 0) / 1_000_000);
    const takes: TakeReceiver = new TakeReceiver({
      sink,
      freeSpace: this.o.freeSpace,
      floor: this.o.freeFloor,
      sizeText: this.o.sizeText,
      now: this.now,
      onChange: () => (this.transfers = takes.transfers),
      onStart: (t) => {
        this.note(`take: camera ${t.camera.slice(0, 6)} is sending its own recording`);
        this.o.onTake?.start?.(t);
      },
      onDone: (t) => {
        this.note(`take: camera ${t.camera.slice(0, 6)}'s recording is in (${mb(t.size)} MB)`);
        this.o.onTake?.done?.(t);
      },
      onFailed: (t) => {
        this.note(`take: camera ${t.camera.slice(0, 6)}'s recording didn't come (${t.why ?? 'no reason given'}; ${mb(t.got)} of ${mb(t.size)} MB)`);
        this.o.onTake?.failed?.(t);
      },
    });
    return takes;
  }

  /** Asks a joined camera to record itself at full quality too; the take's id, or null. */
  startTake(camera: string, type: string): string | null {
    if (!this.takes || this.status !== 'on') return null;
    const peer = this.peers.find((p) => p.id === camera);
    if (!peer || peer.role !== 'camera' || peer.choosing || peer.takes !== true) return null;
    const id = newPeerId();
    this.note(`take: camera ${camera.slice(0, 6)} records itself too (${type})`);
    this.take = { id, camera, type };
    this.takeCamera = camera;
    this.takeCameras.set(id, camera);
    this.changed();
    return id;
  }

  stopTake(): void {
    if (!this.take) return;
    this.note('take: the camera stops recording itself');
    this.take = null;
    this.takeCamera = null;
    this.changed();
  }

  /** The host's own recording of the take is saved at `path`: the camera's is fetched for it. */
  takeSaved(take: string, path: string): void {
    const camera = this.takeCameras.get(take);
    if (camera) this.takes?.expect(take, camera, path);
  }

  /** The host kept nothing of the take: the camera may forget its own. */
  takeDropped(take: string): void {
    const camera = this.takeCameras.get(take);
    if (camera) this.takes?.discard(take, camera);
    if (this.take?.id === take) this.stopTake();
  }

  end(): void {
    this.generation++;
    if (this.status !== 'off') this.note('session: ended here');
    this.socket?.finish(serialise({ v: 1, t: 'end' }));
    this.unprobe?.();
    this.unprobe = null;
    if (this.tickTimer !== null) clearInterval(this.tickTimer);
    if (this.stateTimer !== null) clearTimeout(this.stateTimer);
    this.tickTimer = this.stateTimer = null;
    this.list.clear();
    this.receiver?.clear();
    this.receiver = null;
    this.feeds?.clear();
    this.feeds = null;
    this.takes?.clear();
    this.takes = null;
    this.takeCameras.clear();
    this.cameras = [];
    this.take = null;
    this.takeCamera = null;
    this.recordingCamera = null;
    this.peers = [];
    this.room = null;
    this.joinUrl = null;
    this.status = 'off';
  }

  /** Stops everything at once (the page goes away). */
  dispose(): void {
    this.end();
    this.socket?.stop();
    if (this.detachTimer !== null) clearTimeout(this.detachTimer);
  }

  attach(prompter: AttachedPrompter): () => void {
    if (this.detachTimer !== null) {
      clearTimeout(this.detachTimer);
      this.detachTimer = null;
    } else if (!this.prompterOpen) {
      this.note('prompter: open');
    }
    this.prompter = prompter;
    this.prompterOpen = true;
    this.changed();
    return () => {
      if (this.prompter !== prompter) return;
      this.prompter = null;
      this.detachTimer = setTimeout(() => {
        this.detachTimer = null;
        if (this.prompter) return;
        this.note('prompter: closed');
        this.prompterOpen = false;
        this.changed();
        if (this.status === 'on' && this.peers.length > 0) this.o.onPrompterClosed?.(this.peers);
      }, detachGraceMs);
    };
  }

  publish(record: PrompterRecord): void {
    const s = record.script;
    const old = this.script;
    if (!s) {
      this.script = null;
      this.scriptText = '';
    } else if (!old || old.id !== s.id || old.title !== s.title || old.format !== s.format || this.scriptText !== s.text) {
      this.script = { id: s.id, title: s.title, format: s.format, rev: scriptRev(s.text) };
      this.scriptText = s.text;
    }
    this.record = { ...record };
    this.changed();
  }

  setRecording(active: boolean): void {
    if (active === this.recording) return;
    this.recording = active;
    const camera = this.recordingCamera ? `with camera ${this.recordingCamera.slice(0, 6)}` : "with this device's own camera";
    this.note(active ? `recording: started, ${camera}` : 'recording: stopped');
    this.changed();
  }

  setRecordingCamera(id: string | null): void {
    if (id === this.recordingCamera) return;
    this.recordingCamera = id;
    this.note(`recording: ${id ? `takes camera ${id.slice(0, 6)}'s picture` : "takes this device's own camera"}`);
    this.changed();
  }

  details(): string {
    return hostDetails(this.log.lines, this.deviceLogs, (id) => this.listed(id));
  }

  private listed(id: string): SessionPeer | undefined {
    return this.peers.find((p) => p.id === id);
  }

  private state(): SessionState | null {
    const r = this.record;
    if (!r) return null;
    return {
      position: r.position,
      playing: r.playing,
      mode: r.mode,
      wpm: r.wpm,
      textScale: r.textScale,
      mirror: r.mirror,
      font: r.font as SessionState['font'],
      seq: this.seq,
      script: this.script,
      peers: this.peers.map((p) => (p.role === 'camera' && !p.choosing ? { ...p, live: this.live(p.id) } : { ...p })),
      recording: this.recording,
      recordingCamera: this.recording ? this.recordingCamera : null,
      cameras: this.receiver !== null,
      relays: this.feeds !== null,
      take: this.take,
      prompter: this.prompterOpen,
    };
  }

  /** Sends a state frame at once. */
  private sendState(): void {
    if (this.status !== 'on' || !this.socket) return;
    if (this.stateTimer !== null) {
      clearTimeout(this.stateTimer);
      this.stateTimer = null;
    }
    if (!this.record) return;
    this.seq++;
    const s = this.state();
    this.lastStateAt = this.now();
    if (s) this.socket.send(serialise({ v: 1, t: 'state', s }));
  }

  /** A change: a state frame at most every 80 ms. */
  private changed(): void {
    if (this.status !== 'on' || this.stateTimer !== null) return;
    const wait = Math.max(0, this.lastStateAt + stateGapMs - this.now());
    this.stateTimer = setTimeout(() => {
      this.stateTimer = null;
      this.sendState();
    }, wait);
  }

  private live(id: string): boolean {
    return this.cameras.some((c) => c.id === id && c.state === 'connected');
  }

  /** Notes each camera link's changes, then asks for a state frame. */
  private linksChanged(): void {
    const fed = this.feeds?.cameras ?? [];
    const now = [
      ...(this.receiver?.cameras ?? []).filter((c) => !fed.some((f) => f.id === c.id)).map((c) => ({ id: c.id, stream: c.stream, state: c.state })),
      ...fed.map((c) => ({ id: c.id, stream: c.stream, state: c.state, relayed: true })),
    ];
    this.cameras = now;
    for (const c of now) {
      if (this.notedLinks.get(c.id) !== c.state) this.note(`camera ${c.id.slice(0, 6)}: ${c.state}`);
      this.notedLinks.set(c.id, c.state);
    }
    for (const id of [...this.notedLinks.keys()]) {
      if (now.some((c) => c.id === id)) continue;
      this.note(`camera ${id.slice(0, 6)}: let go of`);
      this.notedLinks.delete(id);
    }
    this.changed();
  }

  private updatePeers(): void {
    const before = new Map(this.peers.map((p) => [p.id, p]));
    const now = this.list.list as SessionPeer[];
    for (const p of now) {
      const old = before.get(p.id);
      if (!old) this.note(`joined: ${describePeer(p)}`);
      else if (describePeer(old) !== describePeer(p)) this.note(`now: ${describePeer(p)}`);
      before.delete(p.id);
    }
    for (const gone of before.values()) this.note(`left (or quiet too long): ${describePeer(gone)}`);
    this.peers = now;
    const cameras = new Set(now.filter((p) => p.role === 'camera' && !p.choosing).map((p) => p.id));
    for (const c of this.cameras) {
      if (cameras.has(c.id)) continue;
      this.receiver?.drop(c.id);
      this.feeds?.drop(c.id);
    }
    for (const camera of new Set(this.takeCameras.values())) if (!cameras.has(camera)) this.takes?.drop(camera, takeTexts.left());
    if (this.recordingCamera && !cameras.has(this.recordingCamera)) this.setRecordingCamera(null);
    if (this.take && !cameras.has(this.take.camera)) this.stopTake();
  }

  private frame(f: Frame | 'other version' | null): void {
    if (!f || f === 'other version') return;
    const now = this.now();
    switch (f.t) {
      case 'hello':
        if (this.list.heard(f, now)) this.updatePeers();
        this.sendState();
        return;
      case 'bye':
        if (this.list.drop(f.id)) {
          this.updatePeers();
          this.sendState();
        }
        return;
      case 'log':
        this.list.touch(f.id, now);
        this.deviceLogs.add(f.id, f.lines, this.listed(f.id));
        return;
      case 'ask':
        this.list.touch(f.id, now);
        this.prompter?.ask(f.ask);
        return;
      case 'need':
        this.list.touch(f.id, now);
        if (this.script && f.rev === this.script.rev) {
          for (const piece of splitPieces(this.script.rev, this.scriptText)) this.socket?.send(serialise(piece));
        }
        return;
      case 'at':
        this.list.touch(f.id, now);
        if (this.record?.mode === 'voice' && this.record.playing) this.prompter?.heard(f.word);
        return;
      case 'rtc':
        this.list.touch(f.from, now);
        // A camera on the cloud feed has let go of its direct link.
        if (!this.feeds?.has(f.from)) this.receiver?.receive(f);
        return;
      case 'feed': {
        this.list.touch(f.id, now);
        const peer = this.listed(f.id);
        if (!this.feeds || peer?.role !== 'camera' || peer.choosing) return;
        this.note(`camera ${f.id.slice(0, 6)}: its picture comes through the cloud (${f.type}, recording ${f.n})`);
        this.receiver?.drop(f.id);
        this.feeds.feed(f);
        return;
      }
      default:
        // "state", "piece", "who", "end" and "again" are the host's own frames.
        return;
    }
  }
}
