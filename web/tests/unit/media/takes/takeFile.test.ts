// The take folder description is outside input: only plain names in its own folder count, and
// anything damaged answers a sentence instead of a take.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { testLibrary, type TestLibrary } from '../../../support/libraryHost';
import {
  TAKE_FILE_DAMAGED,
  TAKE_FILE_UNSAFE,
  isPlainFileName,
  parseTakeFile,
  readTakeFile,
  takeOfFolder,
  trackOffsetsMs,
} from '../../../../src/media/takes/takeFile';

const good = {
  kind: 'take',
  tracks: [
    { file: 'Talk - Screen.mp4', role: 'screen', startedAtMs: 1000, durationMs: 60000 },
    { file: 'Talk - Camera.webm', role: 'camera', startedAtMs: 1500, durationMs: 62000, audio: 'none' },
  ],
};
const withTrack = (track: unknown) => JSON.stringify({ kind: 'take', tracks: [track] });

describe('parseTakeFile', () => {
  it('reads the tracks, their times and whether they have sound', () => {
    const { manifest, problem } = parseTakeFile(JSON.stringify(good));
    expect(problem).toBeNull();
    expect(manifest!.tracks).toEqual([
      { file: 'Talk - Screen.mp4', role: 'screen', startedAtMs: 1000, durationMs: 60000, audio: true },
      { file: 'Talk - Camera.webm', role: 'camera', startedAtMs: 1500, durationMs: 62000, audio: false },
    ]);
    expect(trackOffsetsMs(manifest!)).toEqual([0, 500]);
    expect(takeOfFolder('Recordings/Video/Talk', manifest!)).toEqual({
      screen: 'Recordings/Video/Talk/Talk - Screen.mp4',
      camera: 'Recordings/Video/Talk/Talk - Camera.webm',
      durationMs: 60000,
      dir: 'Recordings/Video/Talk',
    });
  });

  it.each([
    ['a file in another folder', withTrack({ file: '../Secret.mp4', role: 'screen' }), TAKE_FILE_UNSAFE],
    ['a path with a slash', withTrack({ file: 'a/b.mp4', role: 'screen' }), TAKE_FILE_UNSAFE],
    ['a path with a backslash', withTrack({ file: 'a\\b.mp4', role: 'screen' }), TAKE_FILE_UNSAFE],
    ['a hidden file', withTrack({ file: '.hidden.mp4', role: 'camera' }), TAKE_FILE_UNSAFE],
    ['dots alone', withTrack({ file: '..', role: 'camera' }), TAKE_FILE_UNSAFE],
    ['an empty name', withTrack({ file: '', role: 'camera' }), TAKE_FILE_UNSAFE],
    ['not JSON', '{"kind": "take", "tracks": [', TAKE_FILE_DAMAGED],
    ['another kind', JSON.stringify({ kind: 'project', tracks: [] }), TAKE_FILE_DAMAGED],
    ['an array', '[]', TAKE_FILE_DAMAGED],
    ['null', 'null', TAKE_FILE_DAMAGED],
    ['tracks that are not a list', JSON.stringify({ kind: 'take', tracks: {} }), TAKE_FILE_DAMAGED],
    ['a file that is not text', withTrack({ file: 7, role: 'screen' }), TAKE_FILE_DAMAGED],
    ['an unknown role', withTrack({ file: 'a.mp4', role: 'microphone' }), TAKE_FILE_DAMAGED],
    ['a negative start', withTrack({ file: 'a.mp4', role: 'screen', startedAtMs: -5 }), TAKE_FILE_DAMAGED],
    ['a length that is text', withTrack({ file: 'a.mp4', role: 'screen', durationMs: '10' }), TAKE_FILE_DAMAGED],
  ])('refuses %s', (_, text, problem) => {
    expect(parseTakeFile(text)).toEqual({ manifest: null, problem });
  });

  it('a take with one track lists its track rather than opening as a take', () => {
    const { manifest } = parseTakeFile(withTrack({ file: 'a.mp4', role: 'screen' }));
    expect(manifest!.tracks[0]).toMatchObject({ startedAtMs: 0, durationMs: 0, audio: true });
    expect(takeOfFolder('T', manifest!)).toBeNull();
  });

  it('never throws, and every file it accepts is a plain name', () => {
    const track = fc.record({ file: fc.oneof(fc.string(), fc.constantFrom('..', '../x', 'a/b', '.x', 'ok.mp4')), role: fc.constantFrom('screen', 'camera', 'x'), startedAtMs: fc.anything() }, { requiredKeys: [] });
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.json(), fc.array(track).map((tracks) => JSON.stringify({ kind: 'take', tracks }))), (text) => {
        const r = parseTakeFile(text);
        if (r.manifest) for (const t of r.manifest.tracks) expect(isPlainFileName(t.file)).toBe(true);
        else expect([TAKE_FILE_DAMAGED, TAKE_FILE_UNSAFE]).toContain(r.problem);
      }),
      { numRuns: 1000 },
    );
  });
});

describe('readTakeFile', () => {
  let t: TestLibrary;
  beforeEach(() => (t = testLibrary()));
  afterEach(() => t.dispose());

  it('reads the description of a take folder', async () => {
    t.disk('Recordings/Video/Talk/take.json', JSON.stringify(good));
    expect((await readTakeFile('Recordings/Video/Talk', t.lib)).manifest?.tracks).toHaveLength(2);
  });

  it.each([
    ['missing', null],
    ['damaged', '{"kind":'],
    ['too large', JSON.stringify({ ...good, pad: 'x'.repeat(1024 * 1024) })],
  ])('a %s description answers the sentence and touches no file', async (_, text) => {
    t.disk('Recordings/Video/Talk/Talk - Screen.mp4', 'screen');
    if (text !== null) t.disk('Recordings/Video/Talk/take.json', text);
    const before = await t.lib.listNames('Recordings/Video/Talk');
    expect(await readTakeFile('Recordings/Video/Talk', t.lib)).toEqual({ manifest: null, problem: TAKE_FILE_DAMAGED });
    expect(await t.lib.listNames('Recordings/Video/Talk')).toEqual(before);
  });
});
