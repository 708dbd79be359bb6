// One table of library cases, run against both backends: the host's (through the fake host
// over node:fs) in Vitest and the browser's (the private file system) in Chromium. Each case
// is sent to the page as source text, so it may use nothing but its argument.
export interface CaseApi {
  lib: any;
  store: any;
  uniquePath(path: string, options?: { folder?: boolean }): Promise<string>;
  putInTrash(path: string, now: number): Promise<any>;
  /** Runs the repair of each path; finalising only records the path. */
  repair(paths: string[]): Promise<{ touched: string[]; finalized: string[] }>;
  /** Writes a small file, parents created. */
  put(path: string, text?: string): Promise<void>;
  /** Existence of each path, as a map. */
  present(paths: string[]): Promise<Record<string, boolean>>;
}

export interface LibraryCase {
  name: string;
  run: (api: CaseApi) => Promise<unknown>;
  expected: unknown;
}

export const libraryCases: LibraryCase[] = [
  {
    name: 'listing leaves hidden entries out',
    run: async (api) => {
      for (const p of [
        'Scripts/Trash/a.txt',
        'Clip.mp4',
        'Clip.mp4.transcript.json',
        '.sync.json',
        'a.webm.finalizing.webm',
        'x.crswap',
        'take.json',
        'Intro.project.json',
      ]) {
        await api.put(p);
      }
      await api.lib.mkdir('Trash');
      await api.lib.mkdir('render.work');
      const names = async (folder: string) => (await api.lib.list(folder)).map((e: any) => `${e.kind}:${e.name}`).sort();
      return { root: await names(''), scripts: await names('Scripts') };
    },
    expected: {
      root: ['dir:Scripts', 'file:Clip.mp4', 'file:Intro.project.json', 'file:take.json'],
      scripts: ['dir:Trash'],
    },
  },
  {
    name: 'uniquePath counts past taken names, extensions in lower case',
    run: async (api) => {
      await api.put('Recordings/Video/Clip.mp4');
      await api.put('Recordings/Video/Clip (2).mp4');
      await api.put('Recordings/Video/Big.MP4');
      await api.lib.mkdir('Recordings/My.Folder');
      return [
        await api.uniquePath('Recordings/Video/Clip.mp4'),
        await api.uniquePath('Recordings/Video/Free.mp4'),
        await api.uniquePath('Recordings/Video/Big.MP4'),
        await api.uniquePath('Recordings/My.Folder', { folder: true }),
        await api.uniquePath('Recordings/My.Folder'),
      ];
    },
    expected: [
      'Recordings/Video/Clip (3).mp4',
      'Recordings/Video/Free.mp4',
      'Recordings/Video/Big (2).mp4',
      'Recordings/My.Folder (2)',
      'Recordings/My (2).folder',
    ],
  },
  {
    name: 'uniquePath keeps a trailing dot, which starts no extension',
    run: async (api) => {
      await api.put('Scripts/a.');
      await api.put('Scripts/.env');
      return [await api.uniquePath('Scripts/a.'), await api.uniquePath('Scripts/.env')];
    },
    expected: ['Scripts/a. (2)', 'Scripts/.env (2)'],
  },
  {
    name: 'a move takes the sidecars along to a unique name',
    run: async (api) => {
      await api.put('Recordings/Video/a.mp4', 'new');
      await api.put('Recordings/Video/a.mp4.captions.vtt', 'WEBVTT');
      await api.put('Recordings/Video/Trip/a.mp4', 'old');
      const to = await api.store.move('Recordings/Video/a.mp4', 'Recordings/Video/Trip');
      const stay = await api.store.move(to, 'Recordings/Video/Trip');
      return {
        to,
        stay,
        files: await api.present([
          'Recordings/Video/Trip/a (2).mp4',
          'Recordings/Video/Trip/a (2).mp4.captions.vtt',
          'Recordings/Video/a.mp4',
          'Recordings/Video/a.mp4.captions.vtt',
        ]),
        text: await api.lib.readText('Recordings/Video/Trip/a (2).mp4'),
      };
    },
    expected: {
      to: 'Recordings/Video/Trip/a (2).mp4',
      stay: 'Recordings/Video/Trip/a (2).mp4',
      files: {
        'Recordings/Video/Trip/a (2).mp4': true,
        'Recordings/Video/Trip/a (2).mp4.captions.vtt': true,
        'Recordings/Video/a.mp4': false,
        'Recordings/Video/a.mp4.captions.vtt': false,
      },
      text: 'new',
    },
  },
  {
    name: 'a folder cannot go inside itself',
    run: async (api) => {
      await api.lib.mkdir('Recordings/Video/Trip/Day');
      const errors: string[] = [];
      for (const into of ['Recordings/Video/Trip/Day', 'Recordings/Video/Trip']) {
        try {
          await api.store.move('Recordings/Video/Trip', into);
          errors.push('moved');
        } catch (e: any) {
          errors.push(e.message);
        }
      }
      return errors;
    },
    expected: ["A folder can't go inside itself.", "A folder can't go inside itself."],
  },
  {
    name: 'trash and restore go back to the right section',
    run: async (api) => {
      await api.put('Recordings/Trip/a.mp4');
      await api.put('Recordings/Trip/a.mp4.transcript.json', '{}');
      await api.put('Recordings/Loose.m4a');
      await api.put('Scripts/Old/x.txt', 'first');
      await api.put('Scripts/Gone/y.txt');
      await api.lib.mkdir('Recordings/Video/Take 1');
      await api.put('Recordings/Video/Take 1/take.json', '{}');
      await api.put('Projects/P/one.project.json');
      await api.put('Projects/P/two.txt');
      await api.put('Projects/P/two.txt.link.json');
      const media = await api.store.trash('Recordings/Trip/a.mp4');
      const song = await api.store.trash('Recordings/Loose.m4a');
      const script = await api.store.trash('Scripts/Old/x.txt');
      const gone = await api.store.trash('Scripts/Gone/y.txt');
      const take = await api.store.trash('Recordings/Video/Take 1');
      const folder = await api.store.trash('Projects/P');
      await api.put('Scripts/Old/x.txt', 'second');
      await api.lib.remove('Scripts/Gone');
      const listed = (await api.store.listTrash()).map((r: any) => `${r.section}:${r.kind}:${r.files ?? '-'}`).sort();
      const back = [
        await api.store.restore(media.id),
        await api.store.restore(song.id),
        await api.store.restore(script.id),
        await api.store.restore(gone.id),
        await api.store.restore(take.id),
        await api.store.restore(folder.id),
      ];
      return {
        listed,
        back,
        sidecar: await api.present(['Recordings/Video/Trip/a.mp4.transcript.json', 'Projects/P/two.txt.link.json']),
        restoredText: await api.lib.readText('Scripts/Old/x (2).txt'),
        trashLeft: (await api.store.listTrash()).length,
      };
    },
    expected: {
      listed: ['media:file:-', 'media:file:-', 'media:take:-', 'projects:folder:2', 'scripts:file:-', 'scripts:file:-'],
      back: [
        'Recordings/Video/Trip/a.mp4',
        'Recordings/Audio/Loose.m4a',
        'Scripts/Old/x (2).txt',
        'Scripts/Gone/y.txt',
        'Recordings/Video/Take 1',
        'Projects/P',
      ],
      sidecar: { 'Recordings/Video/Trip/a.mp4.transcript.json': true, 'Projects/P/two.txt.link.json': true },
      restoredText: 'first',
      trashLeft: 0,
    },
  },
  {
    name: 'trash entries expire at exactly the configured days',
    run: async (api) => {
      const t0 = 1_700_000_000_000;
      await api.put('Scripts/a.txt');
      await api.put('Scripts/b.txt');
      await api.putInTrash('Scripts/a.txt', t0);
      await api.putInTrash('Scripts/b.txt', t0 + 1);
      const before = await api.store.version;
      const removed = await api.store.deleteExpired(30, t0 + 30 * 86_400_000);
      const none = await api.store.deleteExpired(30, t0 + 30 * 86_400_000);
      return {
        removed,
        none,
        versionMoved: (await api.store.version) === before + 1,
        left: (await api.store.listTrash()).map((r: any) => r.path),
      };
    },
    expected: { removed: 1, none: 0, versionMoved: true, left: ['Scripts/b.txt'] },
  },
  {
    name: 'recovery sorts out the four ways a crash leaves a recording',
    run: async (api) => {
      const v = 'Recordings/Video';
      // The swap had finished: file and backup.
      await api.put(`${v}/Done.webm`, 'new');
      await api.put(`${v}/Done.webm.finalizing.webm.original`, 'old');
      // Cut between the two moves: backup and scratch.
      await api.put(`${v}/Cut.webm.finalizing.webm.original`, 'recorded');
      await api.put(`${v}/Cut.webm.finalizing.webm`, 'half');
      // Only a scratch file.
      await api.put(`${v}/Scratch.mp4.finalizing.mp4`, 'half');
      // Nothing at all.
      const out = await api.repair([`${v}/Done.webm`, `${v}/Cut.webm`, `${v}/Scratch.mp4`, `${v}/Gone.webm`]);
      return {
        ...out,
        files: (await api.lib.list(v)).map((e: any) => e.name).sort(),
        present: await api.present([
          `${v}/Done.webm.finalizing.webm.original`,
          `${v}/Cut.webm.finalizing.webm`,
          `${v}/Cut.webm.finalizing.webm.original`,
          `${v}/Scratch.mp4.finalizing.mp4`,
        ]),
        cut: await api.lib.readText(`${v}/Cut.webm`),
      };
    },
    expected: {
      touched: ['Recordings/Video/Done.webm', 'Recordings/Video/Cut.webm', 'Recordings/Video/Scratch.mp4'],
      finalized: ['Recordings/Video/Cut.webm'],
      files: ['Cut.webm', 'Done.webm'],
      present: {
        'Recordings/Video/Done.webm.finalizing.webm.original': false,
        'Recordings/Video/Cut.webm.finalizing.webm': false,
        'Recordings/Video/Cut.webm.finalizing.webm.original': false,
        'Recordings/Video/Scratch.mp4.finalizing.mp4': false,
      },
      cut: 'recorded',
    },
  },
  {
    name: 'paths that leave the library and foreign trash ids are refused',
    run: async (api) => {
      await api.put('Scripts/a.txt');
      const outcomes: string[] = [];
      const attempt = async (fn: () => Promise<unknown>) => {
        try {
          await fn();
          outcomes.push('done');
        } catch (e: any) {
          outcomes.push(e.message);
        }
      };
      await attempt(() => api.lib.readText('Scripts/../../outside.txt'));
      await attempt(() => api.lib.writeText('../escape.txt', 'x'));
      await attempt(() => api.store.deleteForGood('../Scripts'));
      await attempt(() => api.store.restore('a/b'));
      // A record on disk whose path leaves the library.
      await api.put('Trash/1-abc/trashed.json', JSON.stringify({ id: '1-abc', path: '../../etc/x', deletedMs: 1 }));
      await api.put('Trash/1-abc/item/x', 'x');
      await attempt(() => api.store.restore('1-abc'));
      return { outcomes, scripts: await api.present(['Scripts/a.txt']), listed: (await api.store.listTrash()).length };
    },
    expected: {
      outcomes: [
        'That path leaves the library.',
        'That path leaves the library.',
        "That isn't in the trash any more.",
        "That isn't in the trash any more.",
        'That path leaves the library.',
      ],
      scripts: { 'Scripts/a.txt': true },
      listed: 0,
    },
  },
  {
    name: 'a reader answers the bytes of a range and no more at the end',
    run: async (api) => {
      await api.put('Scripts/r.txt', 'abcdefghij');
      const r = await api.lib.openReader('Scripts/r.txt');
      const dec = (b: Uint8Array) => new TextDecoder().decode(b);
      const [a, b, c] = await Promise.all([r.read(2, 5), r.read(8, 20), r.read(0, 1)]);
      const size = r.size;
      await r.close();
      return { size, a: dec(a), b: dec(b), bLength: b.byteLength, c: dec(c) };
    },
    expected: { size: 10, a: 'cde', b: 'ij', bLength: 2, c: 'a' },
  },
];
