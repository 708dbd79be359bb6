// The direct camera link: a WebRTC connection from a joined camera to the host, signalled
// through the relay's "rtc" frames. The camera offers; the host answers and receives.
import type { FrameOf, RtcIce } from './protocol';
import type { IceServerCache, IceServers } from './iceServers';

export type LinkState = 'off' | 'connecting' | 'connected' | 'failed';
type Rtc = FrameOf<'rtc'>;

export const linkStateOf = (s: RTCPeerConnectionState): LinkState =>
  s === 'connected' ? 'connected' : s === 'failed' ? 'failed' : s === 'closed' ? 'off' : 'connecting';

/** Remote candidates wait until the remote description is set; errors are ignored. */
export class CandidateQueue {
  private held: RTCIceCandidateInit[] = [];
  private ready = false;
  constructor(private readonly pc: RTCPeerConnection) {}
  add(ice: RtcIce | null): void {
    if (!ice) return;
    if (this.ready) void this.pc.addIceCandidate(ice).catch(() => {});
    else this.held.push(ice);
  }
  flush(): void {
    this.ready = true;
    for (const ice of this.held.splice(0)) void this.pc.addIceCandidate(ice).catch(() => {});
  }
}

const iceOf = (c: RTCIceCandidate | null): RtcIce | null =>
  c ? { candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? null } : null;

function unhook(pc: RTCPeerConnection): void {
  pc.onicecandidate = pc.onconnectionstatechange = pc.ontrack = pc.ondatachannel = null;
  try {
    pc.close();
  } catch {
    // Already closed.
  }
}

export interface CameraSenderOptions {
  id: string;
  send: (frame: Rtc) => void;
  ice: IceServerCache;
  makePeer?: (servers: IceServers) => RTCPeerConnection;
  onChannel?: (channel: RTCDataChannel) => void;
  /** Sees each new connection (the connection log). */
  watch?: (pc: RTCPeerConnection, servers: IceServers) => void;
  now?: () => number;
}

export class CameraSender {
  state = $state<LinkState>('off');
  private n = 0;
  private at = 0;
  private pc: RTCPeerConnection | null = null;
  private queue: CandidateQueue | null = null;
  private video: MediaStreamTrack | null = null;
  private audio: MediaStreamTrack | null = null;
  private senders: RTCRtpSender[] = [];
  private readonly now: () => number;

  constructor(private readonly o: CameraSenderOptions) {
    this.now = o.now ?? Date.now;
  }

  setTracks(video: MediaStreamTrack | null, audio: MediaStreamTrack | null): void {
    this.video = video;
    this.audio = audio;
    const [v, a] = this.senders;
    void v?.replaceTrack(video).catch(() => {});
    void a?.replaceTrack(audio).catch(() => {});
  }

  connect(): void {
    this.close();
    const n = ++this.n;
    this.at = this.now();
    this.state = 'connecting';
    void this.o.ice.get().then((servers) => {
      if (n !== this.n || this.state !== 'connecting' || this.pc) return;
      void this.build(n, servers);
    });
  }

  private async build(n: number, servers: IceServers): Promise<void> {
    let pc: RTCPeerConnection;
    try {
      pc = this.o.makePeer ? this.o.makePeer(servers) : new RTCPeerConnection({ iceServers: servers });
    } catch {
      this.state = 'failed';
      return;
    }
    this.pc = pc;
    this.queue = new CandidateQueue(pc);
    this.o.watch?.(pc, servers);
    const stream = new MediaStream();
    const video = pc.addTransceiver(this.video ?? 'video', { direction: 'sendonly', streams: [stream] });
    const audio = pc.addTransceiver(this.audio ?? 'audio', { direction: 'sendonly', streams: [stream] });
    this.senders = [video.sender, audio.sender];
    try {
      this.o.onChannel?.(pc.createDataChannel('takes', { ordered: true }));
    } catch {
      // A link without the take channel still carries the picture.
    }
    const held: (RtcIce | null)[] = [];
    let offered = false;
    const base = { v: 1 as const, t: 'rtc' as const, from: this.o.id, to: 'host', n };
    pc.onicecandidate = (e) => {
      if (offered) this.o.send({ ...base, ice: iceOf(e.candidate) });
      else held.push(iceOf(e.candidate));
    };
    pc.onconnectionstatechange = () => {
      if (this.pc === pc) this.state = linkStateOf(pc.connectionState);
    };
    try {
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      if (this.pc !== pc) return;
      this.o.send({ ...base, sdp: { type: 'offer', sdp: pc.localDescription?.sdp ?? offer.sdp ?? '' } });
      offered = true;
      for (const ice of held.splice(0)) this.o.send({ ...base, ice });
    } catch {
      if (this.pc === pc) this.state = 'failed';
    }
  }

  receive(f: Rtc): void {
    const pc = this.pc;
    if (!pc || f.from !== 'host' || f.to !== this.o.id || f.n !== this.n) return;
    if (f.sdp?.type === 'answer') {
      pc.setRemoteDescription(f.sdp).then(
        () => this.queue?.flush(),
        () => {
          if (this.pc === pc) this.state = 'failed';
        },
      );
    }
    if ('ice' in f && f.ice !== undefined) this.queue?.add(f.ice);
  }

  check(): void {
    if (this.state === 'off' || this.state === 'connected') return;
    if (this.state === 'failed' || this.now() - this.at >= 15_000) this.connect();
  }

  private close(): void {
    if (this.pc) unhook(this.pc);
    this.pc = null;
    this.queue = null;
    this.senders = [];
  }

  stop(): void {
    this.close();
    this.state = 'off';
  }
}

export interface ReceivedCamera {
  id: string;
  stream: MediaStream;
  state: LinkState;
}

export interface CameraReceiverOptions {
  send: (frame: Rtc) => void;
  ice: IceServerCache;
  makePeer?: (servers: IceServers, camera: string) => RTCPeerConnection;
  onChannel?: (camera: string, channel: RTCDataChannel) => void;
  onChange?: () => void;
  watch?: (pc: RTCPeerConnection, servers: IceServers, camera: string) => void;
}

export class CameraReceiver {
  cameras = $state<ReceivedCamera[]>([]);
  private entries = new Map<string, { pc: RTCPeerConnection | null; n: number; queue: CandidateQueue | null; stream: MediaStream }>();

  constructor(private readonly o: CameraReceiverOptions) {}

  private list(id: string, stream: MediaStream, state: LinkState): void {
    const old = this.cameras.find((c) => c.id === id);
    this.cameras = [...this.cameras.filter((c) => c.id !== id), { id, stream, state }];
    if (old?.state !== state) this.o.onChange?.();
  }

  receive(f: Rtc): void {
    if (f.to !== 'host') return;
    const id = f.from;
    const current = this.entries.get(id);
    if (f.sdp?.type === 'offer') {
      if (current && current.n >= f.n) return;
      this.drop(id, false);
      const entry = { pc: null as RTCPeerConnection | null, n: f.n, queue: null as CandidateQueue | null, stream: new MediaStream() };
      this.entries.set(id, entry);
      this.list(id, entry.stream, 'connecting');
      void this.answer(id, entry, f);
      return;
    }
    if (current && f.n === current.n && 'ice' in f && f.ice !== undefined) current.queue?.add(f.ice);
  }

  private async answer(id: string, entry: { pc: RTCPeerConnection | null; n: number; queue: CandidateQueue | null; stream: MediaStream }, f: Rtc): Promise<void> {
    const servers = await this.o.ice.get();
    if (this.entries.get(id) !== entry) return;
    const base = { v: 1 as const, t: 'rtc' as const, from: 'host', to: id, n: entry.n };
    try {
      const pc = this.o.makePeer ? this.o.makePeer(servers, id) : new RTCPeerConnection({ iceServers: servers });
      entry.pc = pc;
      entry.queue = new CandidateQueue(pc);
      this.o.watch?.(pc, servers, id);
      pc.ontrack = (e) => {
        if (!entry.stream.getTracks().includes(e.track)) entry.stream.addTrack(e.track);
      };
      pc.onconnectionstatechange = () => {
        if (this.entries.get(id) === entry) this.list(id, entry.stream, linkStateOf(pc.connectionState));
      };
      pc.ondatachannel = (e) => {
        if (e.channel.label === 'takes') this.o.onChannel?.(id, e.channel);
      };
      pc.onicecandidate = (e) => this.o.send({ ...base, ice: iceOf(e.candidate) });
      await pc.setRemoteDescription(f.sdp!);
      entry.queue.flush();
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      if (this.entries.get(id) !== entry) return;
      this.o.send({ ...base, sdp: { type: 'answer', sdp: pc.localDescription?.sdp ?? answer.sdp ?? '' } });
    } catch {
      if (this.entries.get(id) === entry) this.list(id, entry.stream, 'failed');
    }
  }

  has(id: string): boolean {
    return this.entries.has(id);
  }

  drop(id: string, notify = true): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    this.entries.delete(id);
    if (entry.pc) unhook(entry.pc);
    for (const t of entry.stream.getTracks()) t.stop();
    this.cameras = this.cameras.filter((c) => c.id !== id);
    if (notify) this.o.onChange?.();
  }

  clear(): void {
    for (const id of [...this.entries.keys()]) this.drop(id, false);
    this.o.onChange?.();
  }
}
