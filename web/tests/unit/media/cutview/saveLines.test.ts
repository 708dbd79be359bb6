import { describe, expect, it } from 'vitest';
import { saveOverLines, type SaveOverFacts } from '../../../../src/media/cutview/saveLines';
import { DEFAULT_PICTURE } from '../../../../src/media/tools/picture';
import { DEFAULT_SOUND } from '../../../../src/media/tools/sound';

const base: SaveOverFacts = { cuts: [], mutes: [], keep: [{ start: 0, end: 100 }], sound: DEFAULT_SOUND, picture: DEFAULT_PICTURE, captions: 'shift', projects: [] };
const cut = { cuts: [{ start: 10, end: 40 }], keep: [{ start: 0, end: 10 }, { start: 40, end: 100 }] };
const SHIFT = 'The captions and transcript shift to match, and any in the cut parts are deleted.';
const SAME = "The timing doesn't change, so the transcript, captions and chapters stay as they are.";
const TOLD = 'This may shift anything timed to the file, so Quorvel marks the steps that use it for you to check.';

describe('the save-over question', () => {
  const cases: [string, Partial<SaveOverFacts>, string[]][] = [
    ['a cut, shifting sidecars, no project', cut, ['The parts you cut are deleted from this file for good, leaving 1:10.', SHIFT]],
    [
      'a cut with sidecars deleted and one project',
      { ...cut, captions: 'delete', projects: ['Launch'] },
      [
        'The parts you cut are deleted from this file for good, leaving 1:10.',
        'The transcript and captions are deleted too, since their timing would no longer match.',
        `Launch uses this file and will get the shorter version. ${TOLD}`,
      ],
    ],
    [
      'mutes only, three projects',
      { mutes: [{ start: 1, end: 2 }], projects: ['A', 'B', 'C'] },
      ['The parts you muted are silent in this file for good.', SAME, `A, B and C use this file and will get the changed version. ${TOLD}`],
    ],
    [
      'a sound change that keeps the length, projects unknown',
      { sound: { ...DEFAULT_SOUND, loudness: true, noise: 'strong', pitch: -2 }, projects: null },
      ['Saving makes these changes for good: loudness evened out, much less noise, pitch −2 semitones.', SAME, 'Projects that use this file get the changed version.'],
    ],
    [
      'only the speed changes the length',
      { sound: { ...DEFAULT_SOUND, speed: 2, bass: 'more' } },
      ['Saving makes these changes for good: more bass, 2× speed, leaving 0:50.', SHIFT],
    ],
    [
      'a cut and a speed: the new length counts both',
      { ...cut, sound: { ...DEFAULT_SOUND, speed: 2 }, projects: null },
      ['The parts you cut are deleted from this file for good, leaving 0:35.', 'Saving makes these changes for good: 2× speed.', SHIFT, 'Projects that use this file get the shorter version.'],
    ],
    [
      'a crop',
      { picture: { ...DEFAULT_PICTURE, turns: 1, crop: { top: 0.1, right: 0, bottom: 0, left: 0 } } },
      ['Saving makes these video changes for good: turned, cropped.', 'Anything outside the crop is deleted.', SAME],
    ],
  ];
  it.each(cases)('%s', (_, facts, lines) => {
    expect(saveOverLines({ ...base, ...facts })).toEqual(lines);
  });
});
