// The watch page's rules that need no page: its address, the record's shape, when to poll, the
// chat's frames, the peer id, and the transcript's clock.
export { clockText } from '../../online/share/viewer';

export const TOKEN_RE = /^[A-Za-z0-9_-]{16,64}$/;
const PEER_RE = /^[A-Za-z0-9_-]{8,64}$/;
export const CHAT_KEEP = 200;
export const SAY_MAX = 500;

export interface WatchRecord {
  allowed: boolean;
  title: string | null;
  kind: 'live' | 'video';
  phase: 'waiting' | 'live' | 'ended';
  startAt: number | null;
  startedAt: number | null;
  rewind: boolean;
  delaySeconds: number;
  hasPieces: boolean;
  replayKept: boolean;
  chat: { mode: string };
  chatOpenUntil: number | null;
  access: string;
  orgName: string | null;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The record, or null when the answer has the wrong shape. */
export function readRecord(v: unknown): WatchRecord | null {
  if (!isObj(v) || typeof v.allowed !== 'boolean') return null;
  const phase = v.phase === 'waiting' || v.phase === 'live' || v.phase === 'ended' ? v.phase : null;
  if (v.allowed && !phase) return null;
  return {
    allowed: v.allowed,
    title: typeof v.title === 'string' && v.title !== '' ? v.title : null,
    kind: v.kind === 'video' ? 'video' : 'live',
    phase: phase ?? 'waiting',
    startAt: numOrNull(v.startAt),
    startedAt: numOrNull(v.startedAt),
    rewind: v.rewind === true,
    delaySeconds: numOrNull(v.delaySeconds) ?? 0,
    hasPieces: v.hasPieces === true,
    replayKept: v.replayKept === true,
    chat: { mode: isObj(v.chat) && typeof v.chat.mode === 'string' ? v.chat.mode : 'off' },
    chatOpenUntil: numOrNull(v.chatOpenUntil),
    access: typeof v.access === 'string' ? v.access : 'invited',
    orgName: typeof v.orgName === 'string' ? v.orgName : null,
  };
}

/** Milliseconds to the next poll. */
export function pollDelay(r: Pick<WatchRecord, 'phase' | 'startAt'>, now: number): number {
  if (r.phase !== 'waiting') return 30_000;
  if (r.startAt === null) return 10_000;
  return Math.max(500, Math.min(10_000, r.startAt - now + 500));
}

/** Whether the chat has closed: the stream ended and its open time (if any) has passed. */
export function chatClosed(r: Pick<WatchRecord, 'phase' | 'chatOpenUntil'>, now: number): boolean {
  return r.phase === 'ended' && (r.chatOpenUntil === null || r.chatOpenUntil <= now);
}

/** This browser's chat id: the stored one when it is well formed, else a new one (stored). */
export function peerId(storage: Pick<Storage, 'getItem' | 'setItem'> | null): string {
  if (!storage) return 'anonymous-viewer';
  try {
    const kept = storage.getItem('quorvel.chat.peer');
    if (kept && PEER_RE.test(kept)) return kept;
    const bytes = crypto.getRandomValues(new Uint8Array(12));
    const id = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    storage.setItem('quorvel.chat.peer', id);
    return id;
  } catch {
    return 'anonymous-viewer';
  }
}

export interface ChatMessage {
  id: string;
  name: string;
  text: string;
  at: number;
  peer: string;
  host: boolean;
}

export interface ChatState {
  settings: { mode: string; slow: number };
  messages: ChatMessage[];
  you: { peer: string; name: string | null; host: boolean; verified: boolean } | null;
  count: number;
  refused: string | null;
  muted: Set<string>;
}

export const emptyChat = (): ChatState => ({ settings: { mode: 'anyone', slow: 0 }, messages: [], you: null, count: 0, refused: null, muted: new Set() });

const readMessage = (m: unknown): ChatMessage | null =>
  isObj(m) && typeof m.id === 'string' && typeof m.text === 'string'
    ? { id: m.id, name: typeof m.name === 'string' ? m.name : '', text: m.text, at: numOrNull(m.at) ?? 0, peer: typeof m.peer === 'string' ? m.peer : '', host: m.host === true }
    : null;

export const readMessages = (v: unknown): ChatMessage[] => (Array.isArray(v) ? v.map(readMessage).filter((m): m is ChatMessage => m !== null).slice(-CHAT_KEEP) : []);

/** The chat after one frame from the service; frames that aren't JSON objects, or unknown, change nothing. */
export function applyFrame(chat: ChatState, text: string): ChatState {
  let f: unknown;
  try {
    f = JSON.parse(text);
  } catch {
    return chat;
  }
  if (!isObj(f)) return chat;
  switch (f.type) {
    case 'settings':
      return { ...chat, settings: { mode: typeof f.mode === 'string' ? f.mode : chat.settings.mode, slow: numOrNull(f.slow) ?? 0 } };
    case 'history':
      return { ...chat, messages: readMessages(f.messages) };
    case 'you':
      return typeof f.peer === 'string'
        ? { ...chat, you: { peer: f.peer, name: typeof f.name === 'string' && f.name ? f.name : null, host: f.host === true, verified: f.verified === true } }
        : chat;
    case 'msg': {
      const m = readMessage(f);
      return m ? { ...chat, messages: [...chat.messages, m].slice(-CHAT_KEEP), refused: null } : chat;
    }
    case 'deleted':
      return { ...chat, messages: chat.messages.filter((m) => m.id !== f.id) };
    case 'count':
      return numOrNull(f.n) === null ? chat : { ...chat, count: f.n as number };
    case 'refused':
      return { ...chat, refused: typeof f.reason === 'string' ? f.reason : '' };
    case 'muted':
      return typeof f.peer === 'string' ? { ...chat, muted: new Set([...chat.muted, f.peer]) } : chat;
    default:
      return chat;
  }
}

export interface Cue {
  start: number;
  end: number;
  text: string;
}

export const readCues = (v: unknown): Cue[] | null =>
  isObj(v) && Array.isArray(v.cues)
    ? v.cues.filter((c): c is Cue => isObj(c) && numOrNull(c.start) !== null && numOrNull(c.end) !== null && typeof c.text === 'string')
    : null;

/** The texts shown at position t (seconds since the start). */
export const captionAt = (cues: readonly Cue[], t: number): string[] => cues.filter((c) => c.start <= t && t < c.end).map((c) => c.text);

/** The index of the current cue: the last that has started. */
export function currentCue(cues: readonly Cue[], t: number): number {
  let found = -1;
  cues.forEach((c, i) => {
    if (c.start <= t) found = i;
  });
  return found;
}
