// The layers sidecar: written for drawings that aren't plain, read back only when it belongs
// to this picture and every entry fits it.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { unzipSync, zipSync } from 'fflate';
import { SYSTEM_FFMPEG } from '../../../support/nodeShell';
import { isPlain, pictureHash, readLayersZip, writeLayersZip, type StoredLayer } from '../../../../src/media/imageEditor/layersZip';

// Fixtures come from FFmpeg, which is slow on a loaded machine.
vi.setConfig({ hookTimeout: 120_000 });

let dir: string;
const png = { small: new Uint8Array(), large: new Uint8Array() };
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'quorvel-layers-'));
  const make = (size: string) => {
    const out = join(dir, `${size}.png`);
    execFileSync(SYSTEM_FFMPEG, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=red:size=${size}`, '-frames:v', '1', out]);
    return new Uint8Array(readFileSync(out));
  };
  png.small = make('16x8');
  png.large = make('64x32');
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const picture = new TextEncoder().encode('the saved picture');
const size = { width: 16, height: 8 };
const layer = (over: Partial<StoredLayer> = {}): StoredLayer => ({ name: 'Image', visible: true, opacity: 1, blend: 'source-over', png: png.small, ...over });

/** The archive with layers.json changed by `edit` and extra entries. */
function tampered(edit: (json: any) => void, extra: Record<string, Uint8Array> = {}): Uint8Array {
  const files = unzipSync(writeLayersZip({ ...size, active: 1, layers: [layer(), layer({ name: 'Ink', opacity: 0.5 })] }, picture));
  const json = JSON.parse(new TextDecoder().decode(files['layers.json']));
  edit(json);
  return zipSync({ ...files, ...extra, 'layers.json': new TextEncoder().encode(JSON.stringify(json)) });
}

describe('isPlain', () => {
  it.each([
    ['one normal layer', [layer()], true],
    ['one layer at half opacity', [layer({ opacity: 0.5 })], false],
    ['one hidden layer', [layer({ visible: false })], false],
    ['one multiplied layer', [layer({ blend: 'multiply' })], false],
    ['two layers', [layer(), layer()], false],
  ])('%s → %s', (_, layers, plain) => expect(isPlain(layers)).toBe(plain));
});

describe('layers sidecar', () => {
  it('writes stored entries and layers.json indented by one space, and reads them back', () => {
    const zip = writeLayersZip({ ...size, active: 1, layers: [layer(), layer({ name: 'Ink', opacity: 0.5, blend: 'overlay' })] }, picture);
    const text = new TextDecoder().decode(unzipSync(zip)['layers.json']);
    expect(text).toContain('\n "version": 1,');
    expect(JSON.parse(text).picture).toMatch(/^[0-9a-f]{64}$/);
    expect(JSON.parse(text).picture).toBe(pictureHash(picture));
    // Stored: the PNG's bytes appear as they are.
    expect(Buffer.from(zip).includes(Buffer.from(png.small))).toBe(true);
    const read = readLayersZip(zip, picture, size);
    expect('layers' in read && read.layers.layers.map((l) => [l.name, l.opacity, l.blend])).toEqual([['Image', 1, 'source-over'], ['Ink', 0.5, 'overlay']]);
    expect('layers' in read && read.layers.active).toBe(1);
  });

  it.each([
    ['the picture changed', (zip: Uint8Array) => readLayersZip(zip, new TextEncoder().encode('edited elsewhere'), size), 'picture changed'],
    ['the picture has another size', (zip: Uint8Array) => readLayersZip(zip, picture, { width: 8, height: 8 }), 'size'],
    ['the archive is capped', (zip: Uint8Array) => readLayersZip(zip, picture, size, 100), 'unreadable'],
    ['it is not an archive', () => readLayersZip(new TextEncoder().encode('PK nonsense'), picture, size), 'unreadable'],
  ])('is ignored when %s', (_, read, why) => {
    const zip = writeLayersZip({ ...size, active: 0, layers: [layer(), layer({ opacity: 0.5 })] }, picture);
    expect(read(zip)).toEqual({ ignored: why });
  });

  it.each([
    ['a layer decodes larger than the picture', () => tampered(() => {}, { 'layer-2.png': png.large }), 'layer size'],
    ['a layer names a file outside the archive', () => tampered((j) => (j.layers[1].file = '../../secret.png')), 'missing layer'],
    ['a layer names the listing itself', () => tampered((j) => (j.layers[1].file = 'layers.json')), 'missing layer'],
    ['a layer names an inherited property', () => tampered((j) => (j.layers[1].file = 'constructor')), 'missing layer'],
    ['a blend is unknown', () => tampered((j) => (j.layers[1].blend = 'lighter')), 'layer'],
    ['an opacity is out of range', () => tampered((j) => (j.layers[1].opacity = 2)), 'layer'],
    ['the version is another', () => tampered((j) => (j.version = 2)), 'version'],
  ])('is refused when %s', (_, zip, why) => {
    expect(readLayersZip(zip(), picture, size)).toEqual({ ignored: why });
  });
});
