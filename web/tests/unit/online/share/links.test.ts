import { describe, expect, it } from 'vitest';
import { embedCode, parseLinkSidecar, renditionPlans, safeFileName, shareContentType, wherePlaysText } from '../../../../src/online/share/links';

describe('smaller copies', () => {
  it.each([
    ['1080p30 gets 720 and 360', 1920, 1080, 30, [[720, 1280, 720, 30, 1935], [360, 640, 360, 30, 484]]],
    ['720p gets 360 only', 1280, 720, 30, [[360, 640, 360, 30, 484]]],
    ['360p gets none (360 is not below 359)', 640, 360, 30, []],
    ['portrait keeps its shape', 1080, 1920, 30, [[720, 720, 1280, 30, 1935], [360, 360, 640, 30, 484]]],
    ['60 fps copies play at 30', 1920, 1080, 60, [[720, 1280, 720, 30, 1935], [360, 640, 360, 30, 484]]],
    ['24 fps stays 24', 1280, 720, 24, [[360, 640, 360, 24, 387]]],
    ['unknown fps counts as 30', 1280, 720, null, [[360, 640, 360, 30, 484]]],
    ['a 4K source gets a 1080 copy at 4,355k', 3840, 2160, 30, [[1080, 1920, 1080, 30, 4355], [720, 1280, 720, 30, 1935], [360, 640, 360, 30, 484]]],
  ])('%s', (_, w, h, fps, expected) => {
    expect(renditionPlans(w, h, fps).map((p) => [p.size, p.width, p.height, p.fps, p.videoKbps])).toEqual(expected);
  });

  it('never goes below 150k for a tiny picture', () => {
    const [plan] = renditionPlans(400, 364, 1);
    expect(plan.videoKbps).toBe(150);
    expect(plan.audioKbps).toBe(128);
  });
});

describe('what is uploaded', () => {
  it.each([
    ['  .My clip!.mov', 'My_clip_.mov'],
    ['***', 'video'],
    ['-_.x', 'x'],
    ['Été 2026.mp4', 't_2026.mp4'],
  ])('%j is uploaded as %j', (name, safe) => expect(safeFileName(name)).toBe(safe));

  it.each([
    ['a/b/Clip.MP4', 'video/mp4'],
    ['x.m4v', 'video/mp4'],
    ['x.mov', 'video/quicktime'],
    ['x.webm', 'video/webm'],
    ['x.mkv', 'video/x-matroska'],
    ['x.m4a', 'audio/mp4'],
    ['x.mp3', 'audio/mpeg'],
    ['x.WAV', 'audio/wav'],
    ['x.png', null],
    ['noext', null],
  ])('%s is shared as %s', (path, type) => expect(shareContentType(path)).toBe(type));

  it.each([
    ['{"url":"https://q/s/abc","token":"abc"}', { url: 'https://q/s/abc', token: 'abc' }],
    ['{"url":5}', null],
    ['not json', null],
    ['null', null],
  ])('sidecar %s reads as %j', (text, expected) => expect(parseLinkSidecar(text)).toEqual(expected));
});

describe('embed code', () => {
  const attr = (code: string, name: string) => new RegExp(`${name}="([^"]*)"`).exec(code)?.[1];
  it('gives a video a 640 x 360 box that fills its column', () => {
    const code = embedCode('https://q.example/s/tok12345', 'Talk');
    expect([attr(code, 'width'), attr(code, 'height')]).toEqual(['640', '360']);
    expect(attr(code, 'style')).toBe('width: 100%; max-width: 100%; height: auto; aspect-ratio: 16 / 9; border: 0;');
    expect(attr(code, 'src')).toBe('https://q.example/s/tok12345?embed=1');
    expect(code).toContain('allow="fullscreen" allowfullscreen');
  });
  it('gives a 9:16 project a 360 x 640 box at most 360 px wide', () => {
    const code = embedCode('https://q.example/s/tok12345', 'P', { width: 1080, height: 1920 });
    expect([attr(code, 'width'), attr(code, 'height')]).toEqual(['360', '640']);
    expect(attr(code, 'style')).toContain('max-width: 360px;');
    expect(attr(code, 'style')).toContain('aspect-ratio: 9 / 16;');
  });
  it('writes entities in the address and title, and a blank title as the default', () => {
    const code = embedCode('https://q.example/s/tok12345?a=1&b="x"', '  <Tom & "Jerry">  ');
    expect(attr(code, 'title')).toBe('&lt;Tom &amp; &quot;Jerry&quot;&gt;');
    expect(attr(code, 'src')).not.toMatch(/[<>"]|&(?!amp;|quot;|lt;|gt;)/);
    expect(attr(embedCode('https://q.example/s/t', '   '), 'title')).toBe('Shared with Quorvel');
  });
});

describe('where a link plays', () => {
  it.each([
    [[], "Plays anywhere, from the link or wherever it's embedded."],
    [['https://a.org', 'https://b.org'], 'Plays only when embedded on a.org, b.org.'],
    [['https://a.org', 'https://b.org', 'https://c.org', 'https://d.org', 'https://e.org'], 'Plays only when embedded on a.org, b.org, c.org and 2 more.'],
  ])('%j', (sites, text) => expect(wherePlaysText({ embedSites: sites })).toBe(text));
});
