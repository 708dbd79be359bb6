import { describe, expect, it } from 'vitest';
import { cornerCameraShown, openCornerCamera } from '../../../src/prompter/cornerCamera';

describe('corner camera', () => {
  it('shows only in full screen, when wanted, for recordings that use the camera', () => {
    const cases: [boolean, boolean, string, boolean][] = [
      [true, true, 'camera', true],
      [true, true, 'both', true],
      [true, true, 'screen', false],
      [true, true, 'audio', false],
      [true, false, 'camera', false],
      [false, true, 'camera', false],
    ];
    for (const [fullScreen, fullscreenCamera, recordSource, shown] of cases)
      expect(cornerCameraShown({ fullScreen, fullscreenCamera, recordSource }), `${fullScreen} ${fullscreenCamera} ${recordSource}`).toBe(shown);
  });

  it('asks for the chosen camera at a small size, then for any camera without hints', async () => {
    const asked: MediaStreamConstraints[] = [];
    const stream = {} as MediaStream;
    const failFirst = async (c: MediaStreamConstraints) => {
      asked.push(c);
      if (asked.length === 1) throw new DOMException('gone', 'NotFoundError');
      return stream;
    };
    expect(await openCornerCamera('cam-2', failFirst)).toBe(stream);
    expect(asked).toEqual([
      { video: { width: { ideal: 640 }, height: { ideal: 360 }, deviceId: { exact: 'cam-2' } }, audio: false },
      { video: true, audio: false },
    ]);
    // No camera chosen: no device in the first request; nothing at all works: null.
    asked.length = 0;
    expect(await openCornerCamera('', async (c) => (asked.push(c), Promise.reject(new Error('denied'))))).toBeNull();
    expect(asked[0]).toEqual({ video: { width: { ideal: 640 }, height: { ideal: 360 } }, audio: false });
  });
});
