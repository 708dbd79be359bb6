// The frames that a session's host and its joined devices exchange through the relay, and the
// rules both sides apply to them. Every frame that arrives is outside input: `parseFrame`
// keeps only the listed fields of a frame that passes its row, and drops anything else.
import type { PrompterFont } from '../prompter/settings';

/** The prompter's font keys, kept here so that the protocol loads without the interface. */
export const fontKeys: readonly PrompterFont[] = ['standard', 'opendyslexic', 'lexend'];

export const protocolVersion = 1;

export type Role = 'remote' | 'prompter' | 'camera';
export type Kind = 'phone' | 'tablet' | 'computer';
export const roles: readonly Role[] = ['remote', 'prompter', 'camera'];
export const kinds: readonly Kind[] = ['phone', 'tablet', 'computer'];

export const limits = {
  int: 1_000_000,
  id: 64,
  piece: 12_000,
  logLines: 60,
  logLine: 300,
  mediaType: 100,
  sdp: 14_000,
  candidate: 1_000,
} as const;

export interface SessionScript {
  id: string;
  title: string;
  format: 'md' | 'txt';
  rev: string;
}

export interface SessionPeer {
  id: string;
  role: Role;
  kind: Kind;
  mic?: boolean;
  takes?: boolean;
  choosing?: true;
  live?: boolean;
}

export interface SessionTake {
  id: string;
  camera: string;
  type: string;
}

export interface SessionState {
  position: number;
  playing: boolean;
  mode: 'voice' | 'timed';
  wpm: number;
  textScale: number;
  mirror: boolean;
  font: PrompterFont;
  seq: number;
  script: SessionScript | null;
  peers: SessionPeer[];
  recording: boolean;
  /** Absent when an older host did not say. */
  recordingCamera?: string | null;
  cameras: boolean;
  relays: boolean;
  take: SessionTake | null;
  prompter: boolean;
}

export type AskCommand =
  | { do: 'start' }
  | { do: 'stop' }
  | { do: 'speed' | 'line' | 'size'; by: 1 | -1 }
  | { do: 'paragraph' | 'word'; index: number };

export interface RtcIce {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

export type Frame =
  | { v: 1; t: 'state'; s: SessionState }
  | { v: 1; t: 'piece'; rev: string; i: number; n: number; text: string }
  | { v: 1; t: 'who' }
  | { v: 1; t: 'end' }
  | { v: 1; t: 'hello'; id: string; role: Role; kind: Kind; mic?: boolean; takes?: boolean; choosing?: true }
  | { v: 1; t: 'bye'; id: string }
  | { v: 1; t: 'ask'; id: string; ask: AskCommand }
  | { v: 1; t: 'need'; id: string; rev: string }
  | { v: 1; t: 'at'; id: string; word: number }
  | { v: 1; t: 'feed'; id: string; n: number; type: string }
  | { v: 1; t: 'again'; id: string }
  | { v: 1; t: 'log'; id: string; lines: string[] }
  | {
      v: 1;
      t: 'rtc';
      from: string;
      to: string;
      n: number;
      sdp?: { type: 'offer' | 'answer'; sdp: string };
      ice?: RtcIce | null;
    };

export type FrameType = Frame['t'];
export type FrameOf<T extends FrameType> = Extract<Frame, { t: T }>;

/** Frames only the host sends; the relay refuses them from a joined device. */
export const hostFrameTypes: ReadonlySet<FrameType> = new Set(['state', 'piece', 'who', 'end', 'again']);

export const otherVersion = 'other version' as const;
export type Parsed = Frame | typeof otherVersion | null;

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
export const validId = (v: unknown): v is string => typeof v === 'string' && v.length >= 1 && v.length <= limits.id;
const validInt = (v: unknown, min = 0): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= limits.int;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRole = (v: unknown): v is Role => (roles as readonly unknown[]).includes(v);
const isKind = (v: unknown): v is Kind => (kinds as readonly unknown[]).includes(v);
const shortString = (v: unknown, max: number): v is string => typeof v === 'string' && v.length <= max;

function parseAsk(a: unknown): AskCommand | null {
  if (!isObj(a)) return null;
  switch (a.do) {
    case 'start':
    case 'stop':
      return { do: a.do };
    case 'speed':
    case 'line':
    case 'size':
      return a.by === 1 || a.by === -1 ? { do: a.do, by: a.by } : null;
    case 'paragraph':
    case 'word':
      return validInt(a.index) ? { do: a.do, index: a.index } : null;
    default:
      return null;
  }
}

function parsePeer(p: unknown, withLive: boolean): SessionPeer | null {
  if (!isObj(p) || !validId(p.id) || !isRole(p.role) || !isKind(p.kind)) return null;
  const peer: SessionPeer = { id: p.id, role: p.role, kind: p.kind };
  if (typeof p.mic === 'boolean') peer.mic = p.mic;
  if (typeof p.takes === 'boolean') peer.takes = p.takes;
  if (p.choosing === true) peer.choosing = true;
  if (withLive && typeof p.live === 'boolean') peer.live = p.live;
  return peer;
}

function parseScript(s: unknown): SessionScript | null | undefined {
  if (s === null) return null;
  if (!isObj(s) || typeof s.id !== 'string' || typeof s.rev !== 'string' || typeof s.title !== 'string') return undefined;
  if (s.format !== 'md' && s.format !== 'txt') return undefined;
  return { id: s.id, title: s.title, format: s.format, rev: s.rev };
}

function parseState(s: unknown): SessionState | null {
  if (!isObj(s)) return null;
  const script = parseScript(s.script);
  if (script === undefined) return null;
  if (!finite(s.seq) || !finite(s.wpm) || !finite(s.textScale)) return null;
  if (!validInt(s.position, -1) || typeof s.playing !== 'boolean' || typeof s.mirror !== 'boolean') return null;
  if (s.mode !== 'voice' && s.mode !== 'timed') return null;
  if (!Array.isArray(s.peers)) return null;
  const take = s.take;
  const state: SessionState = {
    position: s.position,
    playing: s.playing,
    mode: s.mode,
    wpm: s.wpm,
    textScale: s.textScale,
    mirror: s.mirror,
    font: (fontKeys as readonly unknown[]).includes(s.font) ? (s.font as PrompterFont) : 'standard',
    seq: s.seq,
    script,
    peers: s.peers.map((p) => parsePeer(p, true)).filter((p): p is SessionPeer => p !== null),
    recording: s.recording === true,
    cameras: s.cameras === true,
    relays: s.relays === true,
    take:
      isObj(take) && validId(take.id) && validId(take.camera) && shortString(take.type, limits.mediaType)
        ? { id: take.id, camera: take.camera, type: take.type }
        : null,
    prompter: s.prompter !== false,
  };
  if (s.recordingCamera === null || validId(s.recordingCamera)) state.recordingCamera = s.recordingCamera;
  return state;
}

function parseIce(ice: unknown): RtcIce | null | undefined {
  if (ice === null) return null;
  if (!isObj(ice) || !shortString(ice.candidate, limits.candidate)) return undefined;
  const mid = ice.sdpMid;
  const line = ice.sdpMLineIndex;
  if (!(mid === undefined || mid === null || typeof mid === 'string')) return undefined;
  if (!(line === undefined || line === null || validInt(line))) return undefined;
  return { candidate: ice.candidate, sdpMid: mid ?? null, sdpMLineIndex: line ?? null };
}

function parseRtc(o: Obj): Frame | null {
  if (!validId(o.from) || !validId(o.to) || !validInt(o.n)) return null;
  const frame: FrameOf<'rtc'> = { v: 1, t: 'rtc', from: o.from, to: o.to, n: o.n };
  if ('sdp' in o) {
    const sdp = o.sdp;
    if (!isObj(sdp) || (sdp.type !== 'offer' && sdp.type !== 'answer') || !shortString(sdp.sdp, limits.sdp)) return null;
    frame.sdp = { type: sdp.type, sdp: sdp.sdp };
  }
  if ('ice' in o) {
    const ice = parseIce(o.ice);
    if (ice === undefined) return null;
    frame.ice = ice;
  }
  return frame.sdp || 'ice' in frame ? frame : null;
}

function parseObject(o: Obj): Frame | null {
  const v = 1 as const;
  switch (o.t) {
    case 'state': {
      const s = parseState(o.s);
      return s ? { v, t: 'state', s } : null;
    }
    case 'piece':
      return typeof o.rev === 'string' && validInt(o.i) && validInt(o.n) && o.i < o.n && typeof o.text === 'string'
        ? { v, t: 'piece', rev: o.rev, i: o.i, n: o.n, text: o.text }
        : null;
    case 'who':
    case 'end':
      return { v, t: o.t };
    case 'hello': {
      if (!validId(o.id) || !isRole(o.role) || !isKind(o.kind)) return null;
      const f: FrameOf<'hello'> = { v, t: 'hello', id: o.id, role: o.role, kind: o.kind };
      if (typeof o.mic === 'boolean') f.mic = o.mic;
      if (typeof o.takes === 'boolean') f.takes = o.takes;
      if (o.choosing === true) f.choosing = true;
      return f;
    }
    case 'ask': {
      const ask = validId(o.id) ? parseAsk(o.ask) : null;
      return ask ? { v, t: 'ask', id: o.id as string, ask } : null;
    }
    case 'need':
      return validId(o.id) && typeof o.rev === 'string' ? { v, t: 'need', id: o.id, rev: o.rev } : null;
    case 'at':
      return validId(o.id) && validInt(o.word, -1) ? { v, t: 'at', id: o.id, word: o.word } : null;
    case 'bye':
    case 'again':
      return validId(o.id) ? { v, t: o.t, id: o.id } : null;
    case 'feed':
      return validId(o.id) && validInt(o.n) && shortString(o.type, limits.mediaType)
        ? { v, t: 'feed', id: o.id, n: o.n, type: o.type }
        : null;
    case 'log':
      return validId(o.id) &&
        Array.isArray(o.lines) &&
        o.lines.length <= limits.logLines &&
        o.lines.every((l) => shortString(l, limits.logLine))
        ? { v, t: 'log', id: o.id, lines: [...(o.lines as string[])] }
        : null;
    case 'rtc':
      return parseRtc(o);
    default:
      return null;
  }
}

/** A validated frame, "other version", or null for anything that is no frame of ours. */
export function parseFrame(text: unknown): Parsed {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(value) || typeof value.v !== 'number') return null;
  if (value.v !== protocolVersion) return otherVersion;
  return parseObject(value);
}

export const serialise = (frame: Frame): string => JSON.stringify(frame);

/** FNV-1a over UTF-16 code units, in base 36, with the text's length. */
export function scriptRev(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `${(h >>> 0).toString(36)}-${text.length.toString(36)}`;
}

const escapedLength = (s: string): number => JSON.stringify(s).length - 2;

/** The script text as "piece" frames, each serialised within `limit` characters. */
export function splitPieces(rev: string, text: string, limit: number = limits.piece): FrameOf<'piece'>[] {
  const room = limit - serialise({ v: 1, t: 'piece', rev, i: 0, n: 0, text: '' }).length - 16;
  if (room < 16) throw new Error('The message limit is too small.');
  const slices: string[] = [];
  let at = 0;
  do {
    let e = Math.min(room, text.length - at);
    let slice = text.slice(at, at + e);
    while (escapedLength(slice) > room) {
      e = Math.floor(e / 2);
      slice = text.slice(at, at + e);
    }
    if (slice.length > 1) {
      const last = slice.charCodeAt(slice.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) slice = slice.slice(0, -1);
    }
    slices.push(slice);
    at += slice.length;
    if (slice.length === 0) break;
  } while (at < text.length);
  return slices.map((s, i) => ({ v: 1, t: 'piece', rev, i, n: slices.length, text: s }));
}

/** Collects the pieces of one revision; a piece of another revision or count starts afresh. */
export class PieceAssembler {
  private rev: string | null = null;
  private slots: (string | undefined)[] = [];
  private filled = 0;

  add(piece: FrameOf<'piece'>): { rev: string; text: string } | null {
    if (piece.rev !== this.rev || piece.n !== this.slots.length) {
      this.rev = piece.rev;
      this.slots = new Array<string | undefined>(piece.n);
      this.filled = 0;
    }
    if (this.slots[piece.i] === undefined) this.filled++;
    this.slots[piece.i] = piece.text;
    if (this.filled < this.slots.length) return null;
    const done = { rev: piece.rev, text: this.slots.join('') };
    this.rev = null;
    this.slots = [];
    this.filled = 0;
    return done;
  }
}

export const peerGoneMs = 50_000;

type PeerEntry = Omit<SessionPeer, 'live'>;

/** The devices the host counts as joined, in the order they were first heard. */
export class PeerList {
  private peers = new Map<string, { peer: PeerEntry; at: number }>();

  heard(peer: PeerEntry, now: number): boolean {
    const entry: PeerEntry = { id: peer.id, role: peer.role, kind: peer.kind };
    if (peer.mic !== undefined) entry.mic = peer.mic;
    if (peer.takes !== undefined) entry.takes = peer.takes;
    if (peer.choosing) entry.choosing = true;
    const old = this.peers.get(peer.id);
    this.peers.set(peer.id, { peer: entry, at: now });
    if (!old) return true;
    const a = old.peer;
    return a.role !== entry.role || a.kind !== entry.kind || a.mic !== entry.mic || a.takes !== entry.takes || a.choosing !== entry.choosing;
  }

  touch(id: string, now: number): void {
    const entry = this.peers.get(id);
    if (entry) entry.at = now;
  }

  has(id: string): boolean {
    return this.peers.has(id);
  }

  get(id: string): PeerEntry | undefined {
    return this.peers.get(id)?.peer;
  }

  drop(id: string): boolean {
    return this.peers.delete(id);
  }

  sweep(now: number): boolean {
    let any = false;
    for (const [id, entry] of this.peers) {
      if (now - entry.at > peerGoneMs) {
        this.peers.delete(id);
        any = true;
      }
    }
    return any;
  }

  clear(): void {
    this.peers.clear();
  }

  get list(): PeerEntry[] {
    return [...this.peers.values()].map((e) => ({ ...e.peer }));
  }
}

/** 9 random bytes as URL-safe Base64: 12 characters. */
export function newPeerId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(9));
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_');
}

export function deviceKind(width: number, height: number, coarse: boolean): Kind {
  if (!coarse) return 'computer';
  return Math.min(width, height) < 600 ? 'phone' : 'tablet';
}

/** The joined device's socket address: the service origin as ws(s), "/v1/relay/<room>", "peer". */
export function relaySocketUrl(service: string, room: string, peer: string): string {
  const url = new URL(service);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.pathname = `/v1/relay/${encodeURIComponent(room)}`;
  url.search = '';
  url.searchParams.set('peer', peer);
  return url.toString();
}

/** The host's socket address: the relay's `url` with its own peer id and, for the cloud feed, bytes. */
export function hostSocketUrl(relayUrl: string, peer: string, bytes: boolean): string {
  const url = new URL(relayUrl);
  url.searchParams.set('peer', peer);
  if (bytes) url.searchParams.set('bytes', '1');
  return url.toString();
}
