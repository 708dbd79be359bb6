// The pure parts of in-page web copies: settings from a probe, their checks and the sound's shape.
import { describe, expect, it } from 'vitest';
import { clampProgress, webCopyAudioShape, webCopyProblem, webCopySettings } from '../../../../src/media/export/webCopy';

describe('web copy settings', () => {
  it.each([
    [{ width: 1281, height: 721, fps: 25 }, { width: 1282, height: 722, fps: 25 }],
    [{ width: 1920, height: 1080, fps: 29.97 }, { width: 1920, height: 1080, fps: 30 }],
    [{ width: 1, height: 1, fps: null }, { width: 2, height: 2, fps: 30 }],
    [{ width: 640, height: 360, fps: 0.3 }, { width: 640, height: 360, fps: 1 }],
    [{ width: 640, height: 360, fps: 240 }, { width: 640, height: 360, fps: 60 }],
  ])('%o is copied at %o', (probe, expected) => {
    const s = webCopySettings(probe);
    expect(s).toMatchObject(expected);
    expect(s.audioKbps).toBe(192);
    expect(s.videoKbps).toBeGreaterThan(0);
    expect(webCopyProblem(s)).toBeNull();
  });

  it('gives the higher bitrate to the larger picture', () => {
    expect(webCopySettings({ width: 1920, height: 1080, fps: 30 }).videoKbps).toBeGreaterThan(webCopySettings({ width: 1280, height: 720, fps: 30 }).videoKbps);
  });

  const good = { width: 320, height: 180, fps: 25, videoKbps: 500, audioKbps: 128 };
  it.each([
    [{ width: 321 }, "A copy's width and height must be even numbers."],
    [{ height: 0 }, "A copy's width and height must be even numbers."],
    [{ width: 2.5 }, "A copy's width and height must be even numbers."],
    [{ fps: 0 }, "A copy's frame rate must be above zero."],
    [{ fps: Number.NaN }, "A copy's frame rate must be above zero."],
    [{ videoKbps: 0 }, "A copy's bitrates must be above zero."],
    [{ audioKbps: -1 }, "A copy's bitrates must be above zero."],
    [{ videoKbps: Number.POSITIVE_INFINITY }, "A copy's bitrates must be above zero."],
  ])('refuses %o', (change, message) => {
    expect(webCopyProblem({ ...good, ...change })).toBe(message);
  });

  it.each([
    [1, 44100, { numberOfChannels: 1, sampleRate: 44100 }],
    [2, 48000, { numberOfChannels: 2, sampleRate: 48000 }],
    [6, 32000, { numberOfChannels: 2, sampleRate: 48000 }],
    [2, 96000, { numberOfChannels: 2, sampleRate: 48000 }],
  ])('%i channels at %i Hz are copied as %o', (channels, rate, shape) => {
    expect(webCopyAudioShape(channels, rate)).toEqual(shape);
  });

  it('keeps progress within 0..1', () => {
    expect([-0.5, 0.25, 1.5, Number.NaN].map(clampProgress)).toEqual([0, 0.25, 1, 0]);
  });
});
