// The relay of device sessions: a WebSocket room per session. The host's text frames go to
// every joined device, a joined device's frames go to the host only, binary feed frames only to
// a host that asked for them. Joined devices are strangers: a frame that speaks for another
// device, claims to be the host or is a host's frame type is dropped, and a peer id can be
// connected once. Faults can be scripted per room for tests.
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const HOST_TYPES = new Set(['state', 'piece', 'who', 'end', 'again']);
const MAX_TEXT = 64 * 1024;
const MAX_BINARY = 11 + 64 + 61_440;
const SILENT_MS = 60_000;
const validId = (v) => typeof v === 'string' && v.length >= 1 && v.length <= 64;

/** Whether a joined device's text frame may go to the host: well formed and speaking for itself. */
export function joinedFrameAllowed(text, peer) {
  if (text.length > MAX_TEXT) return false;
  let f;
  try {
    f = JSON.parse(text);
  } catch {
    return false;
  }
  if (typeof f !== 'object' || f === null || Array.isArray(f)) return false;
  if (HOST_TYPES.has(f.t)) return false;
  if (f.t === 'rtc') return f.from === peer && f.to === 'host';
  if ('from' in f && f.from !== peer) return false;
  if ('id' in f && f.id !== peer) return false;
  return validId(f.id) || f.v !== 1;
}

/** The camera id inside a binary feed frame, or null when it is none. */
export function feedFrameId(buffer) {
  if (buffer.length < 11 || buffer.length > MAX_BINARY || buffer[0] !== 70 || buffer[1] !== 1) return null;
  const length = buffer[2];
  if (length === 0 || length > 64 || buffer.length < 11 + length) return null;
  return buffer.subarray(3, 3 + length).toString('utf8');
}

export class Relay {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
    this.server = new WebSocketServer({ noServer: true, maxPayload: MAX_BINARY });
    this.reset();
  }

  reset() {
    for (const room of this.rooms?.values() ?? []) this.#closeRoom(room);
    this.rooms = new Map();
    this.iceServers = [];
    this.refused = [];
  }

  close() {
    this.reset();
    this.server.close();
  }

  /** POST /v1/relay: a room of 96 random bits; the host's address carries its key. */
  open(userId) {
    const id = randomBytes(12).toString('base64url');
    const key = randomBytes(18).toString('base64url');
    const room = { id, key, userId, host: null, peers: new Map(), seen: new Map(), faults: { silent: false, delay: 0, drop: new Map() } };
    this.rooms.set(id, room);
    const ws = this.baseUrl.replace(/^http/, 'ws');
    return { room: id, url: `${ws}/v1/relay/${id}?key=${key}` };
  }

  ice(roomId) {
    return this.rooms.has(roomId) ? { iceServers: this.iceServers, ttl: 600 } : null;
  }

  /** Scripted trouble for a room: drop sockets, drop the next frame of a type, delay, go silent. */
  fault(roomId, f) {
    const room = this.rooms.get(roomId);
    if (!room) throw new Error(`No room ${roomId}`);
    if (f.silent !== undefined) room.faults.silent = !!f.silent;
    if (f.delay !== undefined) room.faults.delay = Number(f.delay) || 0;
    if (f.dropNext) room.faults.drop.set(f.dropNext, (room.faults.drop.get(f.dropNext) ?? 0) + (f.times ?? 1));
    if (f.dropSocket === 'host') room.host?.terminate();
    else if (f.dropSocket) room.peers.get(f.dropSocket)?.terminate();
  }

  room(roomId) {
    return this.rooms.get(roomId);
  }

  #closeRoom(room) {
    room.host?.terminate();
    for (const ws of room.peers.values()) ws.terminate();
  }

  /** Takes "/v1/relay/<room>" upgrades; false for any other path. */
  upgrade(req, socket, head) {
    const url = new URL(req.url ?? '/', 'http://relay');
    const m = /^\/v1\/relay\/([A-Za-z0-9_-]{16,64})$/.exec(url.pathname);
    if (!m) return false;
    const room = this.rooms.get(m[1]);
    const peer = url.searchParams.get('peer');
    const refuse = (status, why) => {
      this.refused.push(why);
      socket.end(`HTTP/1.1 ${status}\r\n\r\n`);
      return true;
    };
    if (!room) return refuse('404 Not Found', 'no room');
    if (!validId(peer)) return refuse('400 Bad Request', 'no peer');
    const isHost = url.searchParams.get('key') === room.key;
    if (!isHost && (room.peers.has(peer) || peer === 'host')) return refuse('409 Conflict', 'peer taken');
    this.server.handleUpgrade(req, socket, head, (ws) => {
      ws.peer = peer;
      ws.isHost = isHost;
      ws.bytes = isHost && url.searchParams.get('bytes') === '1';
      ws.heardAt = Date.now();
      if (isHost) {
        room.host?.terminate();
        room.host = ws;
      } else {
        room.peers.set(peer, ws);
      }
      const timer = setInterval(() => {
        if (Date.now() - ws.heardAt > SILENT_MS) ws.terminate();
      }, 5_000);
      ws.on('message', (data, binary) => this.#message(room, ws, data, binary));
      ws.on('close', () => {
        clearInterval(timer);
        if (isHost && room.host === ws) room.host = null;
        if (!isHost && room.peers.get(peer) === ws) room.peers.delete(peer);
      });
      ws.on('error', () => {});
    });
    return true;
  }

  #message(room, ws, data, binary) {
    ws.heardAt = Date.now();
    if (room.faults.silent) return;
    if (!binary) {
      const text = data.toString('utf8');
      if (text === 'sync-ping') {
        ws.send('sync-pong');
        return;
      }
      let type;
      try {
        type = JSON.parse(text)?.t;
      } catch {
        type = undefined;
      }
      room.seen.set(type, (room.seen.get(type) ?? 0) + 1);
      const drops = room.faults.drop.get(type);
      if (drops) {
        room.faults.drop.set(type, drops - 1);
        return;
      }
      if (ws.isHost) {
        if (text.length > MAX_TEXT) return;
        this.#later(room, () => {
          for (const peer of room.peers.values()) peer.send(text);
        });
        return;
      }
      if (!joinedFrameAllowed(text, ws.peer)) {
        this.refused.push('frame');
        return;
      }
      this.#later(room, () => room.host?.send(text));
      return;
    }
    if (ws.isHost) return;
    if (feedFrameId(data) !== ws.peer) {
      this.refused.push('bytes');
      return;
    }
    room.seen.set('bytes', (room.seen.get('bytes') ?? 0) + 1);
    const drops = room.faults.drop.get('bytes');
    if (drops) {
      room.faults.drop.set('bytes', drops - 1);
      return;
    }
    this.#later(room, () => {
      if (room.host?.bytes) room.host.send(data, { binary: true });
    });
  }

  #later(room, fn) {
    if (room.faults.delay > 0) setTimeout(fn, room.faults.delay);
    else fn();
  }
}
