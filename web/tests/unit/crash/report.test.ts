import { describe, expect, it } from 'vitest';
import {
  frameFile,
  nativeFrameFile,
  parseStack,
  readPending,
  reportFromError,
  reportFromNative,
  sameReport,
  scrubMessage,
  type Places,
} from '../../../src/shell/crash/report';

const places: Places = {
  pageOrigin: 'https://web.quorvel.test',
  appOrigins: ['app://localhost', 'http://app.localhost', 'https://app.localhost'],
  assetScheme: 'asset',
  assetHost: 'asset.localhost',
};
const ctx = { version: __QUORVEL_VERSION__, platform: 'linux', now: 1_700_000_000_000, places };

describe('scrubbing messages', () => {
  it.each([
    [
      "Couldn't open C:\\Users\\ann\\Videos\\take.mp4 for ann@example.com at https://x.example/p?q=1#f",
      "Couldn't open <path> for <email> at https://x.example/p",
    ],
    ['No file /home/ann/Videos/a b.webm', 'No file <path> b.webm'],
    ['Missing ~/Movies/x.mov', 'Missing <path>'],
    ['Bad file:///C:/Users/ann/a.mp4 here', 'Bad <path> here'],
    ['Media http://127.0.0.1:41234/tok/ann.mp4 failed', 'Media <path> failed'],
    ['Media http://localhost/ann.mp4 and asset://localhost/x', 'Media <path> and <path>'],
    ['See http://localhost?x=1', 'See http://localhost'],
    ['Sent (https://quorvel.app/v1/me?token=abc)', 'Sent (https://quorvel.app/v1/me)'],
    ['Title "My secret talk" missing', 'Title "…" missing'],
    ['Title “My talk” and ‘her notes’', 'Title “…” and ‘…’'],
    ["Can't find 'intro_v2.js' or 'my private notes'", "Can't find 'intro_v2.js' or '…'"],
    ["key 'it's mine' gone", "key '…' gone"],
    ['Write ANN@EXAMPLE.ORG now', 'Write <email> now'],
    ['Just a plain message.', 'Just a plain message.'],
    ['and/or is fine', 'and/or is fine'],
  ])('%s', (input, output) => {
    expect(scrubMessage(input, places)).toBe(output);
  });

  it('cuts the result to 500 characters', () => {
    expect(scrubMessage('x'.repeat(2000), places)).toHaveLength(500);
  });

  it('handles a huge message without stalling and still scrubs its start', () => {
    const huge = 'Open /home/ann/a.txt ' + 'a'.repeat(1_000_000) + ' ann@example.com';
    const out = scrubMessage(huge, places);
    expect(out.startsWith('Open <path> aaa')).toBe(true);
    expect(out).toHaveLength(500);
    // Inputs built to make the expressions backtrack stay fast because they are capped.
    for (const nasty of ['@'.repeat(200_000), "'a".repeat(200_000), 'a://'.repeat(100_000), '/a'.repeat(200_000)]) {
      expect(scrubMessage(nasty, places).length).toBeLessThanOrEqual(500);
    }
  });
});

describe('stack frames', () => {
  it('reads V8 and WebKit/Firefox lines and keeps only our files', () => {
    const stack = [
      'TypeError: x is undefined',
      '    at render (https://web.quorvel.test/assets/main-1a2b.js:10:20)',
      '    at async load (app://localhost/assets/lib.js:3:4)',
      '    at https://cdn.example/other.js:1:2',
      '    at http://app.localhost/assets/x.js:5:6',
      'draw@app://localhost/assets/paint.js:7:8',
      '@https://web.quorvel.test/a.js:9:10',
      'not a frame',
    ].join('\n');
    expect(parseStack(stack, places)).toEqual([
      { fn: 'render', file: '/assets/main-1a2b.js', line: 10, col: 20 },
      { fn: 'async load', file: '/assets/lib.js', line: 3, col: 4 },
      { fn: '', file: '<other>', line: 1, col: 2 },
      { fn: '', file: '/assets/x.js', line: 5, col: 6 },
      { fn: 'draw', file: '/assets/paint.js', line: 7, col: 8 },
      { fn: '', file: '/a.js', line: 9, col: 10 },
    ]);
  });

  it('keeps 30 frames at most and cuts function names to 100', () => {
    const line = `    at ${'f'.repeat(150)} (app://localhost/a.js:1:1)`;
    const frames = parseStack(Array(40).fill(line).join('\n'), places);
    expect(frames).toHaveLength(30);
    expect(frames[0].fn).toHaveLength(100);
  });

  it.each([
    ['https://web.quorvel.test/x.js', '/x.js'],
    ['https://web.quorvel.test.evil/x.js', '<other>'],
    ['blob:https://web.quorvel.test/1234', '<other>'],
    ['native', '<other>'],
  ])('page file %s is %s', (file, out) => {
    expect(frameFile(file, places)).toBe(out);
  });

  it.each([
    ['C:\\Users\\b\\.cargo\\registry\\src\\index.crates.io-6f17d22\\tokio-1.38.0\\src\\runtime\\mod.rs', 'tokio-1.38.0/src/runtime/mod.rs'],
    ['/home/b/.cargo/registry/src/index.crates.io-6f17d22/serde-1.0/src/de.rs', 'serde-1.0/src/de.rs'],
    ['src/crash_log/crash_log.cpp', 'src/crash_log/crash_log.cpp'],
    ['/home/builder/quorvel/src/lib.cpp', '<other>'],
    ['C:\\build\\lib.rs', '<other>'],
    [42, '<other>'],
  ])('native file %s is %s', (file, out) => {
    expect(nativeFrameFile(file)).toBe(out);
  });
});

function error(message: string, stack?: string, name?: string): Error {
  const e = new Error(message);
  if (name) e.name = name;
  e.stack = stack;
  return e;
}

describe('reports of page errors', () => {
  it('builds the report from the error', () => {
    const e = new TypeError('Cannot read "title" of undefined');
    e.stack = 'TypeError: boom\n    at open (app://localhost/assets/a.js:1:2)';
    expect(reportFromError(e, ctx)).toEqual({
      kind: 'error',
      type: 'TypeError',
      message: 'Cannot read "…" of undefined',
      frames: [{ fn: 'open', file: '/assets/a.js', line: 1, col: 2 }],
      version: __QUORVEL_VERSION__,
      platform: 'linux',
      at: ctx.now,
      count: 1,
    });
  });

  it.each([
    ['a plain text reason', 'boom'],
    ['an abort', error('The user aborted a request.', undefined, 'AbortError')],
    ['a service error', error('Offline', undefined, 'CloudError')],
    ['a fetch failure', new TypeError('Failed to fetch')],
    ['a network loss', error('The network connection was lost.')],
    ['a resize loop', error('ResizeObserver loop completed with undelivered notifications.')],
    ['an error only from other origins', error('x', 'Error: x\n    at https://ads.example/a.js:1:1\n    at https://ads.example/b.js:2:2')],
  ])('ignores %s', (_, reason) => {
    expect(reportFromError(reason, ctx)).toBeNull();
  });

  it('keeps an error without a stack, with no frames', () => {
    expect(reportFromError(error('no stack'), ctx)?.frames).toEqual([]);
  });
});

describe('native reports', () => {
  const panic = (over: Record<string, unknown> = {}) =>
    JSON.stringify({ at: 1_699_999_999_000, frames: [{ col: 5, file: 'src/live/session.cpp', fn: 'x', line: 12 }], kind: 'panic', message: 'unwrap on /home/ann/x', type: 'panic', version: '0.1.15', ...over });

  it('builds the report with empty function names', () => {
    expect(reportFromNative(panic(), { platform: 'windows' })).toEqual({
      kind: 'panic',
      type: 'panic',
      message: 'unwrap on <path>',
      frames: [{ fn: '', file: 'src/live/session.cpp', line: 12, col: 5 }],
      version: '0.1.15',
      platform: 'windows',
      at: 1_699_999_999_000,
      count: 1,
    });
  });

  it('keeps 30 of 40 frames and nulls missing numbers', () => {
    const frames = Array.from({ length: 40 }, () => ({ file: 'a.rs', fn: 'main' }));
    const r = reportFromNative(panic({ frames, type: 42 }), { platform: 'windows' });
    expect(r?.frames).toHaveLength(30);
    expect(r?.frames.every((f) => f.fn === '' && f.line === null && f.col === null)).toBe(true);
    expect(r?.type).toBe('panic');
  });

  it.each([
    ['at as text', panic({ at: '1699999999000' })],
    ['another kind', panic({ kind: 'oops' })],
    ['no version', panic({ version: 1 })],
    ['half written', panic().slice(0, 30)],
    ['an array', '[]'],
  ])('drops %s', (_, text) => {
    expect(reportFromNative(text, { platform: 'windows' })).toBeNull();
  });
});

describe('same report and the stored list', () => {
  const a = reportFromError(error('x', 'Error: x\n    at f (app://localhost/a.js:1:2)'), ctx)!;
  it('compares kind, type, message and the first frame', () => {
    expect(sameReport(a, { ...a, at: 5, count: 9 })).toBe(true);
    expect(sameReport(a, { ...a, frames: [{ ...a.frames[0], col: 3 }] })).toBe(false);
    expect(sameReport(a, { ...a, frames: [] })).toBe(false);
    expect(sameReport({ ...a, frames: [] }, { ...a, frames: [] })).toBe(true);
  });

  it.each([
    ['nothing', null, 0],
    ['damaged text', '{bad', 0],
    ['an object', '{"a":1}', 0],
    ['eight reports', JSON.stringify(Array(8).fill(a)), 5],
  ])('reads %s as %i reports', (_, text, n) => {
    expect(readPending(text)).toHaveLength(n);
  });
});
