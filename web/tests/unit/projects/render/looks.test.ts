// The page's looks against FFmpeg's: the same look filters run by real FFmpeg on the same
// pixels give what the page computes.
import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { lookFilters } from '../../../../src/projects/render/graph';
import { keyPixels, lookPlan, svgFilter } from '../../../../src/projects/render/looks';
import type { Look } from '../../../../src/projects/types';

/** RGBA pixels (`rows` rows) through FFmpeg's filters for a look; answers RGBA. */
function ffmpeg(pixels: Uint8Array, look: Look, rows = 1): Uint8Array {
  const width = pixels.length / 4 / rows;
  const chain = [...lookFilters(look, 100), 'format=rgba'].join(',');
  const out = spawnSync('/usr/bin/ffmpeg', ['-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${width}x${rows}`, '-i', '-', '-vf', chain, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { input: pixels });
  if (out.status !== 0) throw new Error(out.stderr.toString());
  return new Uint8Array(out.stdout);
}

const ramp = () => {
  const p = new Uint8Array(256 * 4);
  for (let v = 0; v < 256; v++) p.set([v, v, v, 255], v * 4);
  return p;
};

describe('looks in the page', () => {
  it.each<[string, Look]>([
    ['brighter, warmer and harder', { adjust: { brightness: 40, warmth: 60, contrast: 30 } }],
    ['darker and flatter', { adjust: { brightness: -50, contrast: -40, warmth: -30 } }],
  ])('the colour curves are those of FFmpeg: %s', (_, look) => {
    const plan = lookPlan(look, 100)!;
    const got = ffmpeg(ramp(), look);
    const off: number[] = [];
    for (let v = 0; v < 256; v++)
      (['r', 'g', 'b'] as const).forEach((c, i) => {
        if (Math.abs(Math.round(plan.curves![c][v] * 255) - got[v * 4 + i]) > 1) off.push(v);
      });
    expect(off).toEqual([]);
  });

  it('the saturation matrix is that of FFmpeg', () => {
    const look = { adjust: { saturation: -60 } };
    const colours = [[255, 0, 0], [0, 200, 40], [30, 60, 250], [128, 128, 128]];
    const px = new Uint8Array(colours.flatMap((c) => [...c, 255]));
    const got = ffmpeg(px, look);
    const m = lookPlan(look, 100)!.matrix!;
    colours.forEach((c, k) => {
      const want = [0, 1, 2].map((i) => Math.round(m[i * 5] * c[0] + m[i * 5 + 1] * c[1] + m[i * 5 + 2] * c[2]));
      want.forEach((w, i) => expect(Math.abs(w - got[k * 4 + i])).toBeLessThanOrEqual(2));
    });
  });

  it('the key takes out what FFmpeg takes out', () => {
    const look = { key: { color: '#00ff00', strength: 50 } };
    // Uniform 8 × 8 blocks, so that FFmpeg's 3 × 3 neighbourhood is the pixel itself; row 4 is read.
    const colours = [[0, 255, 0], [40, 230, 40], [90, 200, 90], [0, 0, 255], [255, 255, 255], [120, 180, 60]];
    const row = colours.flatMap((c) => Array.from({ length: 8 }, () => [...c, 255]).flat());
    const px = new Uint8Array(Array.from({ length: 8 }, () => row).flat());
    const got = ffmpeg(px, look, 8);
    const mine = new Uint8ClampedArray(px);
    keyPixels(mine, lookPlan(look, 100)!.key!);
    const alphas = (p: ArrayLike<number>) => colours.map((_, k) => p[(4 * colours.length * 8 + k * 8 + 4) * 4 + 3]);
    alphas(mine).forEach((a, k) => expect(Math.abs(a - alphas(got)[k]), `colour ${colours[k]}`).toBeLessThanOrEqual(8));
    expect(alphas(mine)[0]).toBe(0);
    expect(alphas(mine)[3]).toBe(255);
  });

  it.each<[string, Look | undefined, number, { pixelate: number; sigma: number } | null]>([
    ['nothing', undefined, 100, null],
    ['an empty look', {}, 100, null],
    ['a faint blur is no blur, as in FFmpeg', { blur: 5 }, 100, null],
    ['pixelate at full strength', { pixelate: 100 }, 200, { pixelate: 20, sigma: 0 }],
    ['blur at half strength', { blur: 50 }, 200, { pixelate: 0, sigma: 4 }],
  ])('plans %s', (_, look, P, want) => {
    const plan = lookPlan(look, P);
    expect(plan && { pixelate: plan.pixelate, sigma: plan.sigma }).toEqual(want);
  });

  it('the SVG filter works on stored values and is absent without blur or colour', () => {
    expect(svgFilter(lookPlan({ blur: 50 }, 100)!, 'f')).toBe('<filter id="f" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB"><feGaussianBlur stdDeviation="2.000" edgeMode="duplicate"/></filter>');
    expect(svgFilter(lookPlan({ pixelate: 40 }, 100)!, 'f')).toBeNull();
  });
});
