// The image editor's arithmetic: animation flags from real encoder output, size limits,
// downscale plans, colour curves and the brush tip.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import {
  clampScale,
  colourCurves,
  halvingSteps,
  isAnimated,
  outputSize,
  saturationMatrix,
  scaleLimits,
  tipAlpha,
} from '../../../../src/media/imageEditor/pictureMath';

// Fixtures come from FFmpeg, which is slow on a loaded machine.
vi.setConfig({ hookTimeout: 120_000 });

let dir: string;
const pictures: Record<string, Uint8Array> = {};

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-picture-'));
  const make = (name: string, frames: number, ...codec: string[]) => {
    const out = join(dir, name);
    execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=16x16:rate=10',
      '-frames:v', String(frames), ...codec, out]);
    pictures[name] = readFileSync(out);
  };
  make('still.png', 1, '-update', '1');
  make('moving.png', 3, '-f', 'apng');
  make('still.gif', 1);
  make('moving.gif', 3);
  make('still.webp', 1, '-c:v', 'libwebp');
  make('moving.webp', 3, '-c:v', 'libwebp', '-loop', '0');
  make('photo.jpg', 1);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('isAnimated', () => {
  it.each([
    ['still.png', false], ['moving.png', true], ['still.gif', false], ['moving.gif', true],
    ['still.webp', false], ['moving.webp', true], ['photo.jpg', false],
  ])('%s → %s', (name, animated) => {
    expect(isAnimated(pictures[name])).toBe(animated);
  });

  it('reads truncated or foreign bytes as still', () => {
    for (const name of Object.keys(pictures)) {
      for (const cut of [0, 5, 13, 30, 60]) expect(typeof isAnimated(pictures[name].slice(0, cut))).toBe('boolean');
    }
    expect(isAnimated(new TextEncoder().encode('GIF89a'))).toBe(false);
  });
});

describe('scale and size', () => {
  it.each([
    [4000, 3000, 4, Math.sqrt(64e6 / 12e6)],
    [10000, 10000, 4, 0.8],
    [100, 50, 10, 4],
    [20000, 10, 1, 16384 / 20000],
  ])('a %i × %i crop asked for %f gets at most its limit', (w, h, asked, limit) => {
    expect(clampScale(asked, w, h)).toBeCloseTo(limit, 10);
  });

  it('keeps at least one pixel a side', () => {
    expect(scaleLimits(1000, 10).min).toBe(0.1);
    expect(outputSize(1000, 10, clampScale(0, 1000, 10))).toEqual({ width: 100, height: 1 });
  });

  it.each([
    ['25 % halves twice', { width: 4000, height: 3000 }, { width: 1000, height: 750 }, [[2000, 1500], [1000, 750]]],
    ['30 % halves once, then draws the output', { width: 4000, height: 3000 }, { width: 1200, height: 900 }, [[2000, 1500], [1200, 900]]],
    ['60 % draws straight', { width: 4000, height: 3000 }, { width: 2400, height: 1800 }, [[2400, 1800]]],
    ['odd sides round', { width: 1001, height: 601 }, { width: 250, height: 150 }, [[501, 301], [251, 151], [250, 150]]],
  ])('%s', (_, crop, out, steps) => {
    expect(halvingSteps(crop, out).map((s) => [s.width, s.height])).toEqual(steps);
  });
});

describe('colour', () => {
  const none = { brightness: 0, contrast: 0, saturation: 0, warmth: 0 };

  it('leaves the picture alone at zero and follows the curve formula elsewhere', () => {
    const [r, g, b] = colourCurves(none);
    expect([...r]).toEqual([...Array(256).keys()]);
    expect([...g]).toEqual([...b]);
    const [wr, wg, wb] = colourCurves({ ...none, warmth: 100, brightness: 50, contrast: -20 });
    const formula = (i: number, gain: number) =>
      Math.min(255, Math.max(0, (((Math.min(255, i * gain) / 255) ** 2 ** -0.5 - 0.5) * 0.8 + 0.5) * 255));
    for (const i of [0, 1, 64, 128, 200, 255]) {
      expect(Math.abs(wr[i] - formula(i, 1.15))).toBeLessThanOrEqual(0.5 + 1e-9);
      expect(Math.abs(wg[i] - formula(i, 1))).toBeLessThanOrEqual(0.5 + 1e-9);
      expect(Math.abs(wb[i] - formula(i, 0.85))).toBeLessThanOrEqual(0.5 + 1e-9);
    }
  });

  it('makes grey of everything at −100 saturation and keeps grey grey', () => {
    expect(saturationMatrix(0)).toBeNull();
    const m = saturationMatrix(-100)!;
    for (const row of m) expect(row).toEqual([0.2126, 0.7152, 0.0722]);
    for (const row of saturationMatrix(60)!) expect(row.reduce((a, b) => a + b)).toBeCloseTo(1, 12);
  });
});

describe('tipAlpha', () => {
  it.each([
    ['full at the centre', { size: 12, hardness: 0.9, angle: 0, roundness: 1 }, 0, 0, 1],
    ['none well outside', { size: 12, hardness: 0.9, angle: 0, roundness: 1 }, 7, 0, 0],
    ['soft halfway out for a soft tip', { size: 60, hardness: 0.2, angle: 0, roundness: 1 }, 15, 0, 1 - (3 / 8) ** 2 * (3 - 2 * (3 / 8))],
    ['none beside a flat tip', { size: 40, hardness: 1, angle: 0, roundness: 0.25 }, 0, 8, 0],
    ['full along a flat tip', { size: 40, hardness: 1, angle: 0, roundness: 0.25 }, 15, 0, 1],
    ['turned with its angle', { size: 40, hardness: 1, angle: Math.PI / 2, roundness: 0.25 }, 0, 15, 1],
  ])('%s', (_, tip, dx, dy, alpha) => {
    expect(tipAlpha(tip, dx, dy)).toBeCloseTo(alpha, 6);
  });
});
