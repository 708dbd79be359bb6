// Binary feed frames: a camera's recording chunks sent through the relay.
// "F", version 1, id length L (1–64), the id in UTF-8, recording n and chunk seq (u32 big-endian),
// then at most 60 KiB of media bytes.
export const feedPayloadLimit = 61_440;
const header = 11;

export interface FeedFrame {
  id: string;
  n: number;
  seq: number;
  payload: Uint8Array;
}

export function encodeFeedFrame(f: FeedFrame): Uint8Array {
  const id = new TextEncoder().encode(f.id);
  if (id.length > 64) throw new Error('The id is too long.');
  if (id.length === 0) throw new Error('The id is empty.');
  if (f.payload.length > feedPayloadLimit) throw new Error('The piece is too big.');
  const out = new Uint8Array(header + id.length + f.payload.length);
  const view = new DataView(out.buffer);
  out[0] = 70;
  out[1] = 1;
  out[2] = id.length;
  out.set(id, 3);
  view.setUint32(3 + id.length, f.n >>> 0);
  view.setUint32(7 + id.length, f.seq >>> 0);
  out.set(f.payload, header + id.length);
  return out;
}

/** The frame in a binary message, or null for anything that is none. */
export function decodeFeedFrame(data: ArrayBuffer | Uint8Array): FeedFrame | null {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < header || bytes[0] !== 70 || bytes[1] !== 1) return null;
  const length = bytes[2];
  if (length === 0 || length > 64 || bytes.length < header + length) return null;
  if (bytes.length - header - length > feedPayloadLimit) return null;
  let id: string;
  try {
    id = new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(3, 3 + length));
  } catch {
    return null;
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    id,
    n: view.getUint32(3 + length),
    seq: view.getUint32(7 + length),
    payload: bytes.subarray(header + length),
  };
}
