// The Publish view's decisions: what the list holds and in which order, when a selection is
// gone, which state the Library section shows, and what an empty stream list offers.
import { describe, expect, it } from 'vitest';
import type { LibraryItem } from '../../../src/library/tree';
import type { LibraryEntry } from '../../../src/library/types';
import type { LinkEntry, SyncedEntry } from '../../../src/online/library/model';
import {
  emptyStreamChoices,
  isCurrent,
  isEmpty,
  librarySection,
  projectOfRender,
  publishedId,
  publishSections,
  selectionGone,
  streamPickerItems,
} from '../../../src/publish/model';

const media = (kind: LibraryItem['kind'], path: string, modifiedMs: number): LibraryItem => ({ kind, path, name: path.split('/').pop()!, modifiedMs });
const project = (path: string, modifiedMs: number): LibraryEntry => ({ name: path.split('/').pop()!, path, kind: 'file', sizeBytes: 10, modifiedMs, createdMs: 0 });

const library = {
  projects: [project('Projects/Tour.project.json', 5), project('Projects/School/Quiz.project.json', 9)],
  media: [
    media('video', 'Recordings/Video/old.webm', 1),
    media('take', 'Recordings/Video/Take 1', 7),
    media('video', 'Recordings/Video/Talks/new talk.mp4', 8),
    media('audio', 'Recordings/Audio/Voice.m4a', 3),
    media('image', 'Recordings/Images/Cover.png', 4),
  ],
  renders: [media('video', 'Recordings/Video/Exported/Tour (2).mp4', 6)],
};

const paths = (list: { path: string }[]) => list.map((e) => e.path);

describe('the list of what to publish', () => {
  it('sorts each section newest first, takes and project exports among the videos', () => {
    const s = publishSections(library);
    expect(paths(s.projects)).toEqual(['Projects/School/Quiz.project.json', 'Projects/Tour.project.json']);
    expect(s.projects.map((e) => e.name)).toEqual(['Quiz', 'Tour']);
    expect(paths(s.videos)).toEqual(['Recordings/Video/Talks/new talk.mp4', 'Recordings/Video/Take 1', 'Recordings/Video/Exported/Tour (2).mp4', 'Recordings/Video/old.webm']);
    expect(s.videos.find((e) => e.name === 'Tour (2).mp4')?.project).toBe('Projects/Tour.project.json');
    expect(paths(s.sound)).toEqual(['Recordings/Audio/Voice.m4a']);
    expect(paths(s.images)).toEqual(['Recordings/Images/Cover.png']);
  });

  it.each([
    ['TALK', ['Recordings/Video/Talks/new talk.mp4']],
    ['  tour ', ['Projects/Tour.project.json', 'Recordings/Video/Exported/Tour (2).mp4']],
    ['o', ['Projects/Tour.project.json', 'Recordings/Images/Cover.png', 'Recordings/Audio/Voice.m4a', 'Recordings/Video/Exported/Tour (2).mp4', 'Recordings/Video/old.webm']],
    ['nothing like it', []],
  ])('keeps the names holding %j, in any case', (query, expected) => {
    const s = publishSections(library, query);
    expect([...paths(s.projects), ...paths(s.videos), ...paths(s.sound), ...paths(s.images)].sort()).toEqual([...expected].sort());
    expect(isEmpty(s)).toBe(expected.length === 0);
  });

  it.each([
    ['Recordings/Video/Exported/Tour.mp4', 'Projects/Tour.project.json'],
    ['Recordings/Video/Exported/Tour (3).webm', 'Projects/Tour.project.json'],
    ['Recordings/Video/Exported/Tour (2) (2).mp4', 'Projects/Tour (2).project.json'],
    ['Recordings/Video/Exported/Tourism.mp4', undefined],
  ])('finds the project of the export %s', (path, expected) => {
    expect(projectOfRender(path, ['Projects/Tour.project.json', 'Projects/Tour (2).project.json'])).toBe(expected);
  });

  it('marks the current entry, and a project for its export', () => {
    const [quiz] = publishSections(library).projects;
    const tour = publishSections(library).projects[1];
    const video = publishSections(library).videos[0];
    expect(isCurrent(quiz, { kind: 'project', path: quiz.path })).toBe(true);
    expect(isCurrent(tour, { kind: 'media', path: 'Recordings/Video/Exported/Tour (2).mp4', project: tour.path })).toBe(true);
    expect(isCurrent(video, { kind: 'media', path: video.path })).toBe(true);
    expect(isCurrent(video, null)).toBe(false);
    expect(isCurrent(quiz, { kind: 'media', path: quiz.path })).toBe(false);
  });
});

describe('a selection that is gone', () => {
  const exists = (on: string[]) => async (p: string) => on.includes(p);
  it.each([
    ['the index is still loading', { loaded: false, paths: [] }, [], false],
    ['the index lists it', { loaded: true, paths: ['a.webm'] }, [], false],
    ['only the disk has it (not listed yet)', { loaded: true, paths: [] }, ['a.webm'], false],
    ['neither has it', { loaded: true, paths: ['b.webm'] }, [], true],
  ] as const)('%s', async (_, known, onDisk, gone) => {
    expect(await selectionGone('a.webm', { loaded: known.loaded, paths: [...known.paths] }, exists([...onDisk]))).toBe(gone);
  });

  it('keeps the selection when the file system fails to answer', async () => {
    expect(await selectionGone('a.webm', { loaded: true, paths: [] }, () => Promise.reject(new Error('busy')))).toBe(false);
  });
});

const synced = (name: string, published: string | null): SyncedEntry => ({
  fileId: `f-${name}`,
  name,
  size: 1,
  modifiedAt: 0,
  contentType: 'video/webm',
  captions: false,
  space: '',
  published,
  preparing: false,
});
const link = (token: string, published: string | null): LinkEntry => ({ token, title: 'Talk', kind: 'video', createdAt: 0, published });

describe('the Library section', () => {
  const path = 'Recordings/Video/talk.webm';
  it.each([
    ['published through the link, later synced', { synced: [synced(path, null)], links: [link('tok', 'item-1')] }, 'tok', 'item-1'],
    ['published as the synced file', { synced: [synced(path, 'item-2')], links: [link('tok', null)] }, 'tok', 'item-2'],
    ['the link of another file', { synced: [], links: [link('other', 'item-3')] }, 'tok', null],
    ['a synced file at another path', { synced: [synced('Recordings/Video/else.webm', 'item-4')], links: [] }, null, null],
  ])('recognises the published id: %s', (_, mine, token, expected) => {
    expect(publishedId(mine, path, token)).toBe(expected);
  });

  const base = { orgs: [{ id: 'o1' }], checking: false, error: null, mine: { synced: [], links: [] }, path, token: null };
  it.each([
    ['no organisation lets the user publish (even while checking)', { orgs: [], checking: true, error: 'x' }, 'no-org'],
    ['the organisations are still loading', { orgs: null }, 'checking'],
    ['checking (even with an old error)', { checking: true, error: 'x' }, 'checking'],
    ['a failure', { error: 'Offline', mine: { synced: [synced(path, 'i')], links: [] } }, 'failed'],
    ['published', { mine: { synced: [synced(path, 'i')], links: [] } }, 'published'],
    ['synced but not published', { mine: { synced: [synced(path, null)], links: [] } }, 'ready'],
    ['shared but not published', { token: 'tok', mine: { synced: [], links: [link('tok', null)] } }, 'ready'],
    ['neither synced nor shared', {}, 'not-ready'],
  ] as const)('shows the first state that holds: %s', (_, change, expected) => {
    expect(librarySection({ ...base, ...change } as Parameters<typeof librarySection>[0]).kind).toBe(expected);
  });
});

describe('an empty list of upcoming streams', () => {
  it.each([
    [{ canGoLive: true, inApp: true, somethingToStream: true }, ['go-live', 'schedule']],
    [{ canGoLive: true, inApp: true, somethingToStream: false }, ['go-live', 'record']],
    [{ canGoLive: true, inApp: false, somethingToStream: true }, ['go-live', 'record']],
    [{ canGoLive: false, inApp: false, somethingToStream: false }, ['record']],
  ])('offers for %j: %j', (s, expected) => {
    expect(emptyStreamChoices(s)).toEqual(expected);
  });
});

describe('the schedule picker', () => {
  it('pairs projects with their newest export and lists videos newest first', () => {
    const renders = [media('video', 'Recordings/Video/Exported/Tour.mp4', 2), media('video', 'Recordings/Video/Exported/Tour (2).mp4', 6)];
    const items = streamPickerItems({ projects: library.projects, videos: library.media, renders });
    expect(items.projects.map((p) => [p.name, p.video?.path ?? null])).toEqual([
      ['Quiz', null],
      ['Tour', 'Recordings/Video/Exported/Tour (2).mp4'],
    ]);
    expect(paths(items.videos)).toEqual(['Recordings/Video/Talks/new talk.mp4', 'Recordings/Video/old.webm']);
  });

  it('shows at most 24 of each without a search, and every match with one', () => {
    const many = Array.from({ length: 30 }, (_, i) => media('video', `Recordings/Video/clip ${i}.webm`, i));
    expect(streamPickerItems({ projects: [], videos: many, renders: [] }).videos).toHaveLength(24);
    expect(streamPickerItems({ projects: [], videos: many, renders: [] }).videos[0].name).toBe('clip 29.webm');
    expect(streamPickerItems({ projects: [], videos: many, renders: [] }, 'CLIP').videos).toHaveLength(30);
  });
});
