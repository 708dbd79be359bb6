import { describe, expect, it } from 'vitest';
import { newProject, serializeProject } from '../../../src/projects/projectFile';
import { strToU8, zipSync } from 'fflate';
import { pagesPreview } from '../../../src/library/pagesPreview';
import {
  absolutePaths,
  defaultTargets,
  freeSpaceWarning,
  mergeDropped,
  planAdding,
  refusalReason,
  rowDetail,
  safeFolder,
  safeName,
  size,
  type AddFile,
  type DroppedFile,
} from '../../../src/library/ui/addFiles';

function file(name: string, body = 'x', lastModified = 1): AddFile {
  const blob = new Blob([body]);
  return {
    name,
    size: blob.size,
    lastModified,
    text: () => blob.text(),
    arrayBuffer: () => blob.arrayBuffer(),
    slice: (a, b) => blob.slice(a, b),
  };
}
const drop = (name: string, folder = '', body?: string): DroppedFile => ({ file: file(name, body), folder });

describe('adding files: plan', () => {
  it('sorts a dropped folder into sections, joins sidecars and leaves hidden files out', async () => {
    const plan = await planAdding([drop('a.mp4', 'Trip'), drop('a.mp4.transcript.json', 'Trip'), drop('notes.docx', 'Trip')]);
    expect(plan.map((e) => [e.section, e.kind, e.folder, e.name])).toEqual([
      ['video', 'video', 'Trip', 'a.mp4'],
      ['scripts', 'document', 'Trip', 'notes.md'],
    ]);
    expect(rowDetail(plan[0])).toMatch(/ · with its transcript$/);
  });

  it.each([
    ['old.doc', 'This is an old Word document. Save it as .docx in Word (File › Save As), then add that.'],
    ['clip.avi', "The library doesn't take .avi files. Convert it to MP4, MOV or WebM first."],
    ['song.flac', "The library doesn't take .flac files. Convert it to MP3, WAV or M4A first."],
    ['art.psd', "The library doesn't take .psd files. Save it as PNG, JPEG or WebP first."],
    ['README', "This isn't video, audio, an image, a script or a project."],
    ['clip.captions.vtt', "This is a recording's transcript or captions. To add it, drop it together with its recording."],
    ['data.xyz', "The library doesn't take .xyz files. It takes video, audio, images, scripts and projects."],
    ['doc.pages', "Quorvel can't read this kind of file yet. Save or export it as text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML, then add that."],
  ])('refuses %s with its reason', async (name, reason) => {
    expect(refusalReason(name)).toBe(reason);
    const [entry] = await planAdding([drop(name)]);
    expect([entry.section, entry.reason]).toEqual([null, reason]);
  });

  it.each([
    ['with its preview PDF', { 'QuickLook/Preview.pdf': '%PDF-1.4', 'Index/Document.iwa': 'x' }, 'scripts'],
    ['without one', { 'Index/Document.iwa': 'x' }, null],
  ])('takes a Pages package %s as a document', async (_, files, section) => {
    const bytes = zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
    const blob = new Blob([bytes as BlobPart]);
    const pages: AddFile = { ...file('Letter.pages'), size: blob.size, arrayBuffer: () => blob.arrayBuffer() };
    const [entry] = await planAdding([{ file: pages, folder: '' }]);
    expect([entry.section, entry.kind ?? null, section ? entry.name : entry.reason]).toEqual(
      section
        ? ['scripts', 'document', 'Letter.md']
        : [null, null, refusalReason('Letter.pages')],
    );
    expect(await pagesPreview(pages)).toEqual(section ? strToU8('%PDF-1.4') : null);
  });

  it.each([
    ['settings.json', '{"a":1}', null, "This isn't a project file."],
    ['broken.project.json', '{', null, 'This project file is damaged.'],
    ['demo.json', serializeProject(newProject('demo')), 'projects', undefined],
    ['old.project.json', '{"steps":[]}', null, "This isn't a project file."],
  ])('reads %s as a project or refuses it', async (name, body, section, reason) => {
    const [entry] = await planAdding([drop(name, '', body)]);
    expect([entry.section, entry.reason]).toEqual([section, reason]);
    if (section) expect(entry.name).toBe('demo.project.json');
  });

  it('makes a take of a folder with take.json, its direct files only', async () => {
    const plan = await planAdding([
      drop('take.json', 'Shoots/Take 1', '{"kind":"take"}'),
      drop('screen.webm', 'Shoots/Take 1'),
      drop('deep.webm', 'Shoots/Take 1/old'),
    ]);
    const take = plan.find((e) => e.kind === 'take')!;
    expect([take.name, take.folder, take.parts.map((p) => p.name)]).toEqual(['Take 1', 'Shoots', ['screen.webm']]);
    expect(plan.filter((e) => e.kind !== 'take').map((e) => e.name)).toEqual(['deep.webm']);
  });

  it('converts images by name, sends audio-only video to Audio and orders by section', async () => {
    const plan = await planAdding([drop('photo.HEIC'), drop('song.mp4'), drop('b.md'), drop('clip.mp4')], {
      audioOnly: async (f) => f.name === 'song.mp4',
    });
    expect(plan.map((e) => `${e.section}:${e.name}`)).toEqual(['video:clip.mp4', 'audio:song.mp4', 'images:photo.jpg', 'scripts:b.md']);
    expect(plan[2].convert).toBe(true);
  });

  it('lists the same file dropped twice once', () => {
    const a = drop('a.mp4');
    const again: DroppedFile = { file: file('a.mp4'), folder: '' };
    expect(mergeDropped([a], [again, drop('b.mp4')])).toHaveLength(2);
  });
});

describe('adding files: helpers', () => {
  it.each([
    ['a/b:c*?"<>|', 'a-b-c------'],
    ['  ..hidden ', 'hidden'],
    ['...', 'Untitled'],
  ])('safeName(%s)', (input, out) => expect(safeName(input)).toBe(out));

  it('safeFolder drops empty parts', () => expect(safeFolder('/Trip//Day:1/')).toBe('Trip/Day-1'));

  it.each([
    [0, '0 GB'],
    [999, '999 bytes'],
    [3_000_000, '3 MB'],
    [1_550_000_000, '1.6 GB'],
  ])('size(%d)', (bytes, text) => expect(size(bytes)).toBe(text));

  it('warns when the files need more than is free, and not when unknown', async () => {
    const plan = await planAdding([drop('a.mp4', '', 'x'.repeat(3_000_000))]);
    expect(freeSpaceWarning(plan, 0)).toBe('These files need 3 MB, but only 0 GB is free.');
    expect(freeSpaceWarning(plan, null)).toBeNull();
  });

  it('aims the targets at the picked media folder', () => {
    expect(defaultTargets({ kind: 'media', path: 'Recordings/Audio/Podcasts/x.mp3' })).toMatchObject({
      video: 'Recordings/Video/Podcasts',
      audio: 'Recordings/Audio/Podcasts',
      images: 'Recordings/Images/Podcasts',
      scripts: 'Scripts',
    });
  });

  it('keeps only absolute paths from the host', () => {
    expect(absolutePaths(['/a/b.mp4', 'C:\\x.mp4', 'c:/y.mp4', 'rel/z.mp4', 'C:rel'])).toEqual(['/a/b.mp4', 'C:\\x.mp4', 'c:/y.mp4']);
  });
});

describe('adding files: the batch queue', () => {
  it('goes on with later batches after one that fails, leaving the failed one out', async () => {
    const { testLibrary } = await import('../../support/libraryHost');
    const { createAddFiles } = await import('../../../src/library/ui/addFilesDialog.svelte');
    const t = testLibrary();
    try {
      const dialog = createAddFiles();
      const broken: DroppedFile = {
        folder: '',
        file: {
          ...file('x'),
          get name(): string {
            throw new Error('The file went away.');
          },
        },
      };
      await dialog.take(Promise.resolve([drop('first.txt')]));
      await dialog.take(Promise.resolve([broken]));
      await dialog.take(Promise.resolve([drop('notes.md')]));
      expect(dialog.state.plan.map((e) => e.name)).toEqual(['first.txt', 'notes.md']);
      expect(dialog.state.checking).toBe(false);
    } finally {
      t.dispose();
    }
  });
});
