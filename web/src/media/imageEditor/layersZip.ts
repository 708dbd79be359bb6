// The layers sidecar "<picture>.layers.zip": one PNG per layer, bottom first, and
// "layers.json" naming them. It is read back from disk, so nothing in it is trusted: entries
// are looked up by name inside the archive only, each PNG's size must match the picture, the
// bytes are capped before anything is inflated, and any misfit makes the whole sidecar ignored.
import { unzipSync, zipSync, type Unzipped } from 'fflate';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex } from '@noble/hashes/utils';

export const LAYERS_SUFFIX = '.layers.zip';
export const BLENDS = ['source-over', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'color-dodge', 'color-burn', 'difference'] as const;
export type Blend = (typeof BLENDS)[number];

export interface LayerInfo {
  name: string;
  visible: boolean;
  opacity: number;
  blend: Blend;
}

export interface StoredLayer extends LayerInfo {
  png: Uint8Array;
}

export interface LayersFile {
  width: number;
  height: number;
  active: number;
  layers: StoredLayer[];
}

/** One visible layer drawn normally at full opacity needs no sidecar. */
export const isPlain = (layers: readonly LayerInfo[]): boolean =>
  layers.length === 1 && layers[0].visible && layers[0].opacity === 1 && layers[0].blend === 'source-over';

export const pictureHash = (bytes: Uint8Array): string => bytesToHex(sha256(bytes));

/** The archive of the layers, tied to the saved picture's bytes; entries stored, not compressed. */
export function writeLayersZip(file: LayersFile, picture: Uint8Array): Uint8Array {
  const entries: Record<string, [Uint8Array, { level: 0 }]> = {};
  const layers = file.layers.map((l, i) => {
    const name = `layer-${i + 1}.png`;
    entries[name] = [l.png, { level: 0 }];
    return { name: l.name, visible: l.visible, opacity: l.opacity, blend: l.blend, file: name };
  });
  const json = { version: 1, width: file.width, height: file.height, active: file.active, picture: pictureHash(picture), layers };
  entries['layers.json'] = [new TextEncoder().encode(JSON.stringify(json, null, 1)), { level: 0 }];
  return zipSync(entries);
}

/** Width and height from a PNG's header, or null when the bytes aren't a PNG. */
export function pngSize(png: Uint8Array): { width: number; height: number } | null {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (png.length < 24 || sig.some((b, i) => png[i] !== b)) return null;
  if (String.fromCharCode(...png.subarray(12, 16)) !== 'IHDR') return null;
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

export type LayersReading = { layers: LayersFile } | { ignored: string };

const ignored = (why: string): LayersReading => ({ ignored: why });
const MAX_LAYERS = 256;

/**
 * The layers of a sidecar when it belongs to this picture (same bytes, same size), or why it
 * is ignored. `maxBytes` caps what the archive may inflate to in all.
 */
export function readLayersZip(zip: Uint8Array, picture: Uint8Array, size: { width: number; height: number }, maxBytes = 1 << 30): LayersReading {
  let total = 0;
  let files: Unzipped;
  try {
    files = unzipSync(zip, {
      filter: (f) => {
        if (f.name !== 'layers.json' && !/^layer-[1-9]\d{0,2}\.png$/.test(f.name)) return false;
        total += f.originalSize;
        if (total > maxBytes) throw new Error('too large');
        return true;
      },
    });
  } catch {
    return ignored('unreadable');
  }
  // The sizes in the archive's directory may lie; what came out counts.
  if (Object.values(files).reduce((n, f) => n + f.byteLength, 0) > maxBytes) return ignored('too large');
  let meta: unknown;
  try {
    meta = JSON.parse(new TextDecoder().decode(files['layers.json']));
  } catch {
    return ignored('no layers.json');
  }
  const m = meta as { version?: unknown; width?: unknown; height?: unknown; active?: unknown; picture?: unknown; layers?: unknown };
  if (m?.version !== 1) return ignored('version');
  if (m.picture !== pictureHash(picture)) return ignored('picture changed');
  if (m.width !== size.width || m.height !== size.height) return ignored('size');
  if (!Array.isArray(m.layers) || m.layers.length === 0 || m.layers.length > MAX_LAYERS) return ignored('layers');
  const layers: StoredLayer[] = [];
  for (const l of m.layers as Record<string, unknown>[]) {
    const file = typeof l?.file === 'string' && Object.hasOwn(files, l.file) ? files[l.file] : undefined;
    if (!file || l.file === 'layers.json') return ignored('missing layer');
    const s = pngSize(file);
    if (!s || s.width !== size.width || s.height !== size.height) return ignored('layer size');
    const opacity = typeof l.opacity === 'number' && l.opacity >= 0 && l.opacity <= 1 ? l.opacity : null;
    const blend = BLENDS.find((b) => b === l.blend);
    if (opacity === null || !blend || typeof l.name !== 'string' || typeof l.visible !== 'boolean') return ignored('layer');
    layers.push({ name: l.name, visible: l.visible, opacity, blend, png: file });
  }
  const active = Number.isInteger(m.active) && (m.active as number) >= 0 && (m.active as number) < layers.length ? (m.active as number) : layers.length - 1;
  return { layers: { width: size.width, height: size.height, active, layers } };
}
