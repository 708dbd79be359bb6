import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import {
  PeerList,
  PieceAssembler,
  deviceKind,
  fontKeys,
  hostSocketUrl,
  newPeerId,
  parseFrame,
  relaySocketUrl,
  scriptRev,
  serialise,
  splitPieces,
  type Frame,
} from '../../../src/sessions/protocol';
import { parseJoinLink } from '../../../src/shell/openedLinks';
import { prompterFonts } from '../../../src/prompter/settings';

const state = (over: Record<string, unknown> = {}) => ({
  position: 3,
  playing: false,
  mode: 'voice',
  wpm: 140,
  textScale: 1,
  mirror: false,
  font: 'standard',
  seq: 1,
  script: null,
  peers: [],
  recording: false,
  cameras: false,
  relays: false,
  take: null,
  prompter: true,
  ...over,
});
const frame = (o: unknown) => JSON.stringify(o);

describe('parseFrame', () => {
  it.each([
    ['not JSON', 'hello', null],
    ['an array', '[1]', null],
    ['v as a string', frame({ v: '1', t: 'who' }), null],
    ['another version', frame({ v: 2, t: 'anything' }), 'other version'],
    ['an unknown type', frame({ v: 1, t: 'shout' }), null],
    ['a state with position 1.5', frame({ v: 1, t: 'state', s: state({ position: 1.5 }) }), null],
    ['a state with mode "manual"', frame({ v: 1, t: 'state', s: state({ mode: 'manual' }) }), null],
    ['a state whose peers is no list', frame({ v: 1, t: 'state', s: state({ peers: {} }) }), null],
    ['a state with a bad script', frame({ v: 1, t: 'state', s: state({ script: { id: 'a', rev: 'r', title: 't', format: 'doc' } }) }), null],
    ['a piece with i = n', frame({ v: 1, t: 'piece', rev: 'r', i: 1, n: 1, text: '' }), null],
    ['a hello with an unknown role', frame({ v: 1, t: 'hello', id: 'a', role: 'viewer', kind: 'phone' }), null],
    ['a hello with a 65-character id', frame({ v: 1, t: 'hello', id: 'x'.repeat(65), role: 'remote', kind: 'phone' }), null],
    ['an ask with by 2', frame({ v: 1, t: 'ask', id: 'a', ask: { do: 'speed', by: 2 } }), null],
    ['an ask for a word past the limit', frame({ v: 1, t: 'ask', id: 'a', ask: { do: 'word', index: 1_000_001 } }), null],
    ['an at below -1', frame({ v: 1, t: 'at', id: 'a', word: -2 }), null],
    ['a log of 61 lines', frame({ v: 1, t: 'log', id: 'a', lines: Array(61).fill('x') }), null],
    ['a log line of 301 characters', frame({ v: 1, t: 'log', id: 'a', lines: ['x'.repeat(301)] }), null],
    ['a feed type of 101 characters', frame({ v: 1, t: 'feed', id: 'a', n: 0, type: 'x'.repeat(101) }), null],
    ['an rtc with neither sdp nor ice', frame({ v: 1, t: 'rtc', from: 'a', to: 'host', n: 0 }), null],
    ['an rtc with 14,001 characters of SDP', frame({ v: 1, t: 'rtc', from: 'a', to: 'host', n: 0, sdp: { type: 'offer', sdp: 'x'.repeat(14_001) } }), null],
    ['an rtc candidate of 1,001 characters', frame({ v: 1, t: 'rtc', from: 'a', to: 'host', n: 0, ice: { candidate: 'x'.repeat(1_001) } }), null],
  ])('drops %s', (_name, text, expected) => {
    expect(parseFrame(text)).toBe(expected);
  });

  it.each<[string, unknown, Frame]>([
    ['who, dropping extra fields', { v: 1, t: 'who', x: 1 }, { v: 1, t: 'who' }],
    [
      'a hello keeping booleans only',
      { v: 1, t: 'hello', id: 'a', role: 'camera', kind: 'phone', mic: 'yes', takes: true, choosing: 1 },
      { v: 1, t: 'hello', id: 'a', role: 'camera', kind: 'phone', takes: true },
    ],
    ['an at of -1', { v: 1, t: 'at', id: 'a', word: -1 }, { v: 1, t: 'at', id: 'a', word: -1 }],
    [
      'an rtc candidate with absent fields as null',
      { v: 1, t: 'rtc', from: 'a', to: 'host', n: 2, ice: { candidate: 'c' } },
      { v: 1, t: 'rtc', from: 'a', to: 'host', n: 2, ice: { candidate: 'c', sdpMid: null, sdpMLineIndex: null } },
    ],
    ['an rtc end of candidates', { v: 1, t: 'rtc', from: 'host', to: 'a', n: 0, ice: null }, { v: 1, t: 'rtc', from: 'host', to: 'a', n: 0, ice: null }],
  ])('keeps %s', (_name, input, expected) => {
    expect(parseFrame(frame(input))).toEqual(expected);
  });

  it('normalises a state: a "viewer" peer goes, an unknown font reads "standard", loose flags are false', () => {
    const parsed = parseFrame(
      frame({
        v: 1,
        t: 'state',
        s: state({
          font: 'comic',
          recording: 'yes',
          prompter: 0,
          recordingCamera: 5,
          take: { id: 't', camera: 'c' },
          peers: [
            { id: 'a', role: 'viewer', kind: 'phone' },
            { id: 'b', role: 'camera', kind: 'phone', live: true, choosing: false, mic: 1 },
          ],
        }),
      }),
    );
    expect(parsed).toMatchObject({ t: 'state' });
    const s = (parsed as Extract<Frame, { t: 'state' }>).s;
    expect(s.font).toBe('standard');
    expect(s.recording).toBe(false);
    expect(s.prompter).toBe(true);
    expect('recordingCamera' in s).toBe(false);
    expect(s.take).toBeNull();
    expect(s.peers).toEqual([{ id: 'b', role: 'camera', kind: 'phone', live: true }]);
  });

  it('never throws, and what it keeps serialises to a frame that parses the same', () => {
    const arbitraryFrame = fc.oneof(
      fc.string(),
      fc.json(),
      fc.record({ v: fc.constantFrom(1, 2, '1'), t: fc.constantFrom('state', 'piece', 'hello', 'ask', 'rtc', 'log', 'feed', 'at'), s: fc.anything(), id: fc.string(), ask: fc.anything(), lines: fc.array(fc.string()), sdp: fc.anything(), ice: fc.anything(), i: fc.integer(), n: fc.integer(), word: fc.integer(), rev: fc.string(), text: fc.string() }).map((o) => JSON.stringify(o)),
    );
    fc.assert(
      fc.property(arbitraryFrame, (text) => {
        const parsed = parseFrame(text);
        if (parsed && parsed !== 'other version') expect(parseFrame(serialise(parsed))).toEqual(parsed);
      }),
      { numRuns: 2_000 },
    );
  });
});

it('knows every prompter font', () => expect([...fontKeys].sort()).toEqual(Object.keys(prompterFonts).sort()));

describe('scriptRev', () => {
  it.each([
    ['abc', '7aigaz-3'],
    ['', 'ztntfp-0'],
  ])('%j gives %s', (text, rev) => expect(scriptRev(text)).toBe(rev));
});

describe('splitPieces and PieceAssembler', () => {
  const assemble = (pieces: Extract<Frame, { t: 'piece' }>[]) => {
    const a = new PieceAssembler();
    let out: { text: string } | null = null;
    for (const p of pieces) out = a.add(p) ?? out;
    return out?.text;
  };

  it.each([
    ['20,000 quotes', '"'.repeat(20_000)],
    ['control characters', '\u0001\n\t'.repeat(5_000)],
    ['an empty text', ''],
    ['plain words', 'word '.repeat(10_000)],
  ])('%s: every frame within 12,000 characters and the same text back', (_n, text) => {
    const pieces = splitPieces(scriptRev(text), text);
    for (const p of pieces) expect(serialise(p).length).toBeLessThanOrEqual(12_000);
    expect(assemble(pieces)).toBe(text);
    expect(assemble([...pieces].reverse())).toBe(text);
  });

  it('never splits a surrogate pair', () => {
    const rev = scriptRev('x');
    const room = 12_000 - serialise({ v: 1, t: 'piece', rev, i: 0, n: 0, text: '' }).length - 16;
    const text = 'a'.repeat(room - 1) + '😀' + 'b';
    const pieces = splitPieces(rev, text);
    expect(pieces.length).toBeGreaterThan(1);
    for (const p of pieces) {
      expect(p.text).not.toMatch(/[\uD800-\uDBFF]$/);
      expect(p.text).not.toMatch(/^[\uDC00-\uDFFF]/);
    }
    expect(pieces.map((p) => p.text).join('')).toBe(text);
  });

  it('fails with a sentence when the limit leaves no room', () => {
    expect(() => splitPieces('r', 'x', 40)).toThrow('The message limit is too small.');
  });

  it('a piece of a new revision discards a half-collected older one', () => {
    const a = new PieceAssembler();
    expect(a.add({ v: 1, t: 'piece', rev: 'old', i: 0, n: 2, text: 'x' })).toBeNull();
    expect(a.add({ v: 1, t: 'piece', rev: 'new', i: 0, n: 1, text: 'y' })).toEqual({ rev: 'new', text: 'y' });
    expect(a.add({ v: 1, t: 'piece', rev: 'old', i: 1, n: 2, text: 'z' })).toBeNull();
  });

  it('round-trips any text', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 30_000 }), (text) => {
        const pieces = splitPieces('r', text, 2_000);
        for (const p of pieces) expect(serialise(p).length).toBeLessThanOrEqual(2_000);
        expect(pieces.map((p) => p.text).join('')).toBe(text);
      }),
      { numRuns: 200 },
    );
  });
});

describe('PeerList', () => {
  it('tells new and changed peers, keeps joining order and sweeps after 50 s', () => {
    const list = new PeerList();
    expect(list.heard({ id: 'a', role: 'remote', kind: 'phone', choosing: true }, 0)).toBe(true);
    expect(list.heard({ id: 'b', role: 'camera', kind: 'tablet', mic: true }, 0)).toBe(true);
    expect(list.heard({ id: 'a', role: 'remote', kind: 'phone', choosing: true }, 10)).toBe(false);
    expect(list.heard({ id: 'a', role: 'remote', kind: 'phone' }, 20)).toBe(true);
    expect(list.list.map((p) => p.id)).toEqual(['a', 'b']);
    list.touch('a', 40_000);
    expect(list.sweep(50_000)).toBe(false);
    expect(list.sweep(50_001)).toBe(true);
    expect(list.list.map((p) => p.id)).toEqual(['a']);
    expect(list.drop('a')).toBe(true);
    expect(list.drop('a')).toBe(false);
  });
});

describe('ids, kinds and addresses', () => {
  it('peer ids are 12 URL-safe characters', () => {
    for (let i = 0; i < 50; i++) expect(newPeerId()).toMatch(/^[A-Za-z0-9_-]{12}$/);
  });

  it.each([
    [400, 800, true, 'phone'],
    [800, 1200, true, 'tablet'],
    [400, 800, false, 'computer'],
  ] as const)('%i×%i coarse %s is a %s', (w, h, coarse, kind) => expect(deviceKind(w, h, coarse)).toBe(kind));

  it('builds socket addresses, keeping existing query keys', () => {
    expect(relaySocketUrl('https://q.example', 'room_1234567890abc', 'p1')).toBe('wss://q.example/v1/relay/room_1234567890abc?peer=p1');
    expect(relaySocketUrl('http://127.0.0.1:9', 'r', 'p')).toBe('ws://127.0.0.1:9/v1/relay/r?peer=p');
    expect(hostSocketUrl('ws://h/v1/relay/r?key=k', 'p', true)).toBe('ws://h/v1/relay/r?key=k&peer=p&bytes=1');
  });

  it.each([
    ['a 15-character room', 'https://q.example/j/abcdefghijklmno', null],
    ['a room with a dot', 'https://q.example/j/abcdefghijklmnop.', null],
    ['a web link with a trailing slash', 'https://q.example/j/abcdefghijklmnop/', { room: 'abcdefghijklmnop', cloud: 'https://q.example' }],
    ['an app link without cloud', 'quorvel://j/abcdefghijklmnop', { room: 'abcdefghijklmnop', cloud: null }],
  ])('join links: %s', (_n, text, link) => expect(parseJoinLink(text)).toEqual(link));
});
