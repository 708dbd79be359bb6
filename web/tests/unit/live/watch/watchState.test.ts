// The watch page's rules: when it polls, the chat's frames (the last 200 kept, anything odd
// ignored), the peer id, and records of the wrong shape.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { applyFrame, captionAt, chatClosed, clockText, emptyChat, peerId, pollDelay, readRecord } from '../../../../src/live/watch/watchState';
import { memoryStorage } from '../../../support/memoryStorage';

const msg = (i: number) => JSON.stringify({ type: 'msg', id: `m${i}`, name: 'Ann', text: `hello ${i}`, at: i, peer: 'peer-ann-1', host: false });

describe('polling', () => {
  const now = 1_000_000;
  it.each([
    ['waiting, two hours ahead', { phase: 'waiting', startAt: now + 7_200_000 }, 10_000],
    ['waiting, 3 s ahead: the start plus 0.5 s', { phase: 'waiting', startAt: now + 3000 }, 3500],
    ['waiting, past its start', { phase: 'waiting', startAt: now - 60_000 }, 500],
    ['waiting without a start', { phase: 'waiting', startAt: null }, 10_000],
    ['live', { phase: 'live', startAt: now }, 30_000],
  ] as const)('%s', (_, r, ms) => expect(pollDelay(r, now)).toBe(ms));

  it('counts down in h:mm:ss, or m:ss under an hour', () => {
    expect([clockText(7200), clockText(3599), clockText(65)]).toEqual(['2:00:00', '59:59', '1:05']);
  });

  it('closes the chat after the stream ended, once its open time has passed', () => {
    expect(chatClosed({ phase: 'ended', chatOpenUntil: null }, 5)).toBe(true);
    expect(chatClosed({ phase: 'ended', chatOpenUntil: 10 }, 5)).toBe(false);
    expect(chatClosed({ phase: 'live', chatOpenUntil: null }, 5)).toBe(false);
  });
});

describe('chat frames', () => {
  it('keeps the last 200 messages: the 201st drops the first', () => {
    let chat = emptyChat();
    for (let i = 1; i <= 201; i++) chat = applyFrame(chat, msg(i));
    expect(chat.messages).toHaveLength(200);
    expect(chat.messages[0].id).toBe('m2');
    expect(chat.messages.at(-1)!.id).toBe('m201');
  });

  it('removes deleted messages, marks muted peers, clears a refusal with the next message', () => {
    let chat = applyFrame(applyFrame(emptyChat(), msg(1)), msg(2));
    chat = applyFrame(chat, JSON.stringify({ type: 'deleted', id: 'm1' }));
    chat = applyFrame(chat, JSON.stringify({ type: 'muted', peer: 'peer-ann-1' }));
    chat = applyFrame(chat, JSON.stringify({ type: 'refused', reason: 'Slow down.' }));
    expect(chat.messages.map((m) => m.id)).toEqual(['m2']);
    expect(chat.muted.has('peer-ann-1')).toBe(true);
    expect(chat.refused).toBe('Slow down.');
    expect(applyFrame(chat, msg(3)).refused).toBeNull();
    expect(applyFrame(chat, JSON.stringify({ type: 'settings', mode: 'signed-in' })).settings).toEqual({ mode: 'signed-in', slow: 0 });
  });

  it('ignores frames that are not JSON, not objects, or of an unknown type', () => {
    const start = applyFrame(emptyChat(), msg(1));
    const notJson = fc.string().filter((t) => {
      try {
        JSON.parse(t);
        return false;
      } catch {
        return true;
      }
    });
    const odd = fc.constantFrom('null', '[1]', '"msg"', '{"type":"nope"}', '{"type":"msg"}', '{"type":"count","n":"x"}', '{"type":"you"}');
    fc.assert(fc.property(fc.oneof(notJson, odd), (text) => {
      expect(applyFrame(start, text)).toStrictEqual(start);
    }));
    fc.assert(
      fc.property(fc.json(), (text) => {
        const next = applyFrame(start, text);
        expect(next.messages.length).toBeLessThanOrEqual(2);
        expect(Number.isFinite(next.count)).toBe(true);
      }),
    );
  });
});

describe('the page', () => {
  it('replaces a peer id that is too short with a new 16-character one, and keeps a good one', () => {
    const s = memoryStorage();
    s.setItem('quorvel.chat.peer', 'abc');
    const id = peerId(s);
    expect(id).toMatch(/^[A-Za-z0-9_-]{16}$/);
    expect(peerId(s)).toBe(id);
    expect(peerId(null)).toBe('anonymous-viewer');
  });

  it('reads any JSON answer as a record or null, never throwing', () => {
    fc.assert(
      fc.property(fc.jsonValue(), (v) => {
        const r = readRecord(v);
        if (r) expect(['waiting', 'live', 'ended']).toContain(r.phase);
      }),
    );
  });

  it('refuses a watch record of the wrong shape', () => {
    expect(readRecord(null)).toBeNull();
    expect(readRecord({ allowed: 'yes' })).toBeNull();
    expect(readRecord({ allowed: true, phase: 'later' })).toBeNull();
    expect(readRecord({ allowed: false, access: 'invited' })).toMatchObject({ allowed: false, access: 'invited' });
  });

  it('shows the cues that span the position', () => {
    const cues = [{ start: 0, end: 2, text: 'a' }, { start: 1, end: 3, text: 'b' }, { start: 3, end: 4, text: 'c' }];
    expect(captionAt(cues, 1.5)).toEqual(['a', 'b']);
    expect(captionAt(cues, 3)).toEqual(['c']);
  });
});
