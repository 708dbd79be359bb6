import { afterEach, describe, expect, it, vi } from 'vitest';
import { commentCounts, markSeen, newCommentsText, placeOf, plainScript, pollWhileVisible, quoteOf, readerOrder, readSeen, type ScriptComment } from '../../../../src/online/share/scriptLinks';
import { memoryStorage } from '../../../support/memoryStorage';

const comment = (id: string, o: Partial<ScriptComment> = {}): ScriptComment => ({
  id,
  parentId: null,
  name: 'A',
  text: 't',
  createdAt: 1,
  byOwner: false,
  resolvedAt: null,
  quote: null,
  anchor: null,
  ...o,
});

describe('passages', () => {
  it('builds the plain text with block starts two apart', () => {
    const p = plainScript('# Title\n\nHello **big** world\n\n- one\n- two');
    expect(p.text).toBe('Title\n\nHello big world\n\none\n\ntwo');
    expect(p.starts).toEqual([0, 7, 24, 29]);
  });

  it.each([
    ['leading spaces and one word give the word', '   word  rest', 0, 7, { quote: 'word', start: 3, end: 7 }],
    ['blank gives nothing', 'a    b', 1, 5, null],
  ])('%s', (_, text, s, e, out) => expect(quoteOf(text, s, e)).toEqual(out));

  it('cuts a 500-character selection to a 300-character quote', () => {
    const q = quoteOf('x'.repeat(500), 0, 500)!;
    expect([q.quote.length, q.start, q.end]).toEqual([300, 0, 500]);
  });

  it('places a quote at its anchor, else at the nearest occurrence', () => {
    const text = 'the cat sat. the cat ran.';
    const c = comment('1', { quote: 'the cat', anchor: { start: 13, end: 20, revision: 2 } });
    expect(placeOf(c, text, 2)).toEqual({ start: 13, end: 20 });
    expect(placeOf({ ...c, anchor: { start: 11, end: 18, revision: 1 } }, text, 2)).toEqual({ start: 13, end: 20 });
    expect(placeOf(c, 'the cat ran.', 3)).toEqual({ start: 0, end: 7 });
    expect(placeOf(c, 'a dog ran.', 3)).toBeNull();
    expect(placeOf({ ...c, anchor: { start: 6, end: 6 } }, 'ab the cat the cat', 1)).toEqual({ start: 3, end: 10 });
  });

  it('orders whole-script threads first and unplaced ones last', () => {
    const text = 'one two three';
    const t = (c: ScriptComment) => ({ first: c });
    const order = readerOrder(
      [t(comment('gone', { quote: 'zzz' })), t(comment('three', { quote: 'three' })), t(comment('whole', { createdAt: 9 })), t(comment('one', { quote: 'one' }))],
      text,
      1,
    );
    expect(order.map((x) => x.first.id)).toEqual(['whole', 'one', 'three', 'gone']);
  });
});

describe('new comments', () => {
  it.each([
    [[comment('2')], 'New: 1 new comment.'],
    [[comment('2'), comment('3')], 'New: 2 new comments.'],
    [[comment('2', { parentId: '1' })], 'New: 1 new reply.'],
    [[comment('2'), comment('3', { parentId: '1' }), comment('4', { parentId: '1' })], 'New: 1 new comment and 2 new replies.'],
    [[comment('mine')], 'New: '],
  ])('%#', (added, text) => expect(`New: ${newCommentsText([comment('1')], [comment('1'), ...added], new Set(['mine']))}`).toBe(text));

  it('counts new and open, and only moves the seen mark forward', () => {
    const s = memoryStorage();
    markSeen(s, 'tok', 50);
    markSeen(s, 'tok', 20);
    expect(readSeen(s, 'tok')).toBe(50);
    s.setItem('quorvel.scriptComments.seen', 'junk');
    expect(readSeen(s, 'tok')).toBe(0);
    const list = [comment('1', { createdAt: 60 }), comment('2', { createdAt: 40 }), comment('3', { createdAt: 70, byOwner: true }), comment('4', { parentId: '1', createdAt: 80 })];
    expect(commentCounts(list, 50)).toEqual({ fresh: 2, open: 3 });
  });
});

describe('polling', () => {
  afterEach(() => vi.useRealTimers());
  it('runs only while visible and never overlaps', async () => {
    vi.useFakeTimers();
    let state: DocumentVisibilityState = 'visible';
    const doc = Object.defineProperty(new EventTarget(), 'visibilityState', { get: () => state }) as unknown as Document;
    let runs = 0;
    let release = () => {};
    const stop = pollWhileVisible(() => { runs++; return new Promise<void>((r) => (release = r)); }, 1000, doc);
    await vi.advanceTimersByTimeAsync(3000);
    expect(runs).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(2);
    release();
    state = 'hidden';
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs).toBe(2);
    state = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(3);
    stop();
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs).toBe(3);
  });
});
