// The YouTube chapter description, caption files for download and the posting sites.
import { describe, expect, it } from 'vitest';
import { useFfmpegLibrary } from '../../../support/ffmpegLibrary';
import { youtubeChapterText, chapterClock } from '../../../../src/media/export/youtubeChapters';
import { captionFileFor, captionTracksForDownload } from '../../../../src/media/export/captionFiles';
import { sitesFor } from '../../../../src/media/export/sites';
import { exportActions } from '../../../../src/media/export/exportActions';
import { writeCaptionTracks } from '../../../../src/media/captions/sidecars';

const s = 1_000_000;
const video = (duration: number, ...chapters: [number, string][]) => ({
  title: 'Talk',
  duration: duration * s,
  chapters: chapters.map(([at, title]) => ({ at: at * s, title })),
});

describe('youtubeChapterText', () => {
  it.each([
    ['moves the first chapter to 0:00', video(120, [5, 'A'], [40, 'B'], [90, 'C']), 'My talk\n\n0:00 A\n0:40 B\n1:30 C'],
    ['adds an introduction before a late first chapter', video(120, [12, 'A'], [40, 'B'], [90, 'C']), 'My talk\n\n0:00 Introduction\n0:12 A\n0:40 B\n1:30 C'],
    ['cleans titles and writes hours', video(7300, [0, ' <b>One</b>\n  two '], [3600, ''], [7200, 'End']), 'My talk\n\n0:00 bOne/b two\n1:00:00 Chapter\n2:00:00 End'],
  ])('%s', (_, file, text) => {
    expect(youtubeChapterText(file, 'My talk')).toEqual({ text, problem: null });
  });

  it.each([
    ['none', null, 'the video has none.'],
    ['two', video(120, [0, 'A'], [60, 'B']), 'YouTube needs at least 3, and this video has 2.'],
    ['a short one', video(120, [0, 'A'], [60, 'B'], [65, 'C']), 'YouTube needs each to be 10 seconds or longer, and "B" is shorter.'],
    ['a short last one', video(120, [0, 'A'], [60, 'B'], [115, 'C']), 'YouTube needs each to be 10 seconds or longer, and "C" is shorter.'],
  ])('refuses %s', (_, file, problem) => {
    expect(youtubeChapterText(file, 'My talk')).toEqual({ text: null, problem });
  });

  it.each([[0, '0:00'], [59, '0:59'], [600, '10:00'], [3599, '59:59'], [3600, '1:00:00'], [36061, '10:01:01']])('%i s reads %s', (secs, clock) => {
    expect(chapterClock(secs)).toBe(clock);
  });
});

describe('caption files', () => {
  const f = useFfmpegLibrary();
  const vtt = (word: string) => `WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n${word}\n`;
  const V = 'Recordings/Video';

  it('offers the sidecar alone as "Captions", named by the stem', async () => {
    expect(await captionTracksForDownload(`${V}/a.b.webm`)).toEqual([]);
    expect(await captionFileFor(`${V}/a.b.webm`, 'vtt', null)).toBeNull();
    f.t.disk(`${V}/a.b.webm.captions.vtt`, vtt('Hello'));
    expect(await captionTracksForDownload(`${V}/a.b.webm`)).toEqual([{ language: null, label: 'Captions' }]);
    expect(await captionFileFor(`${V}/a.b.webm`, 'srt', null)).toEqual({ name: 'a.b.srt', text: '1\n00:00:01,000 --> 00:00:02,500\nHello\n' });
  });

  it('names each of several tracks by its language, keeping only name-safe characters', async () => {
    await writeCaptionTracks(`${V}/a.webm`, [
      { language: 'en', label: 'English', vtt: vtt('Hello') },
      { language: '../fr', label: 'Français', vtt: vtt('Bonjour') },
    ]);
    expect(await captionTracksForDownload(`${V}/a.webm`)).toEqual([
      { language: 'en', label: 'English' },
      { language: '../fr', label: 'Français' },
    ]);
    expect(await captionFileFor(`${V}/a.webm`, 'vtt', '../fr')).toEqual({ name: 'a.fr.vtt', text: vtt('Bonjour') });
    expect(await captionFileFor(`${V}/a.webm`, 'vtt', 'de')).toBeNull();
  });
});

describe('sitesFor', () => {
  it.each([
    ['video', ['youtube', 'facebook', 'instagram', 'x', 'linkedin', 'tiktok', 'vimeo', 'bluesky', 'drive', 'photos']],
    ['image', ['facebook', 'instagram', 'x', 'linkedin', 'bluesky', 'drive', 'photos']],
    ['audio', ['drive', 'soundcloud']],
  ] as const)('offers a %s these sites', (kind, ids) => {
    expect(sitesFor(kind).map((site) => site.id)).toEqual(ids);
  });
});

describe('exportActions', () => {
  const rows = (groups: ReturnType<typeof exportActions>) =>
    groups.map((g) => `${g.name}: ${g.options.map((o) => (o.available ? o.label : `(${o.label})`)).join(', ')}`);
  const linux = { hasCaptions: false, shareMenu: false, here: 'linux' } as const;

  it('offers a Linux desktop conversions, a disabled Share with Show in folder, sites and caption rows', () => {
    const groups = exportActions('Recordings/Video/a.webm', 'desktop', linux);
    expect(rows(groups)).toEqual([
      'Link: Share link…',
      'Save: Save as MP4…, Save the original…, (Share…), Show in folder…',
      'Post to: YouTube, Facebook, Instagram, X, LinkedIn, TikTok, Vimeo, Bluesky, Google Drive, Google Photos',
      'Captions: (Save as .vtt…), (Save as .srt…)',
    ]);
    expect(groups[1].options[2].note).toMatch(/^The share menu isn't available on Linux\..*Show in folder…/);
    expect(groups[3].options[0].note).toBe('None yet');
  });

  it.each([
    ['an MP4 with a link and captions', 'Recordings/Video/a.mp4', 'desktop', { ...linux, hasCaptions: true, link: 'https://x/y', shareMenu: true },
      ['Link: Copy link, Share a new link…', 'Save: Save to a folder…, Share…', 'Post to: YouTube, Facebook, Instagram, X, LinkedIn, TikTok, Vimeo, Bluesky, Google Drive, Google Photos', 'Captions: Save as .vtt…, Save as .srt…']],
    ['an image in a browser', 'Recordings/Images/a.png', 'web', { ...linux, here: 'web', shareMenu: true, post: true },
      ['Save: Download, Share…', 'Post to: Facebook, Instagram, X, LinkedIn, Bluesky, Google Drive, Google Photos']],
    ['a video on an Android phone', 'Recordings/Video/a.webm', 'mobile', { ...linux, android: true, canStream: true, here: 'android' },
      ['Link: Share link…', 'Save: Save to Gallery, Share…', 'Live: Go live, Schedule…', 'Captions: (Share as .vtt…), (Share as .srt…)']],
  ] as const)('offers %s', (_, path, runtime, context, expected) => {
    expect(rows(exportActions(path, runtime, context))).toEqual(expected);
  });
});
