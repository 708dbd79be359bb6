// Values from a project file reach FFmpeg's filter text, its concat lists and file names in
// the work folder. Only numbers formatted here, members of fixed tables and checked colours
// get in; anything else stops the export before FFmpeg starts.
import { translatable, translate } from '../../core/i18n';
import { isColour } from '../own';

export const REFUSED = translatable("This project holds a value that can't go into a video, so it wasn't exported.");

export class GraphRefused extends Error {
  constructor(readonly detail: string) {
    super(translate(REFUSED));
    this.name = 'GraphRefused';
  }
}

export function refuse(detail: string): never {
  throw new GraphRefused(detail);
}

/** A finite number with up to `decimals` decimals, without trailing zeros or point. */
export function fixed(v: unknown, decimals: number): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) refuse(`not a number: ${String(v)}`);
  let s = v.toFixed(decimals);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}

/** µs as seconds ("1.5", "0"). */
export const secs = (us: number): string => fixed(us / 1_000_000, 6);

/** µs as whole milliseconds, never below 0. */
export const millis = (us: number): string => fixed(Math.max(0, Math.round(us / 1000)), 0);

/** A whole number. */
export const int = (v: number): string => fixed(Math.round(v), 0);

/** A checked colour with six or eight hex digits (FFmpeg refuses "#rgb"). */
export function colour(c: unknown): string {
  if (!isColour(c)) refuse(`not a colour: ${String(c)}`);
  const hex = c.slice(1).toLowerCase();
  return `#${hex.length === 3 ? [...hex].map((d) => d + d).join('') : hex}`;
}

/** The colour as "0xrrggbb" (chromakey's form). */
export const colourHex = (c: unknown): string => `0x${colour(c).slice(1, 7)}`;

/** The table's entry for a key; unknown keys are refused, never passed through. */
export function member<T>(table: Readonly<Record<string, T>>, key: unknown): T {
  if (typeof key !== 'string' || !Object.prototype.hasOwnProperty.call(table, key)) refuse(`unknown: ${String(key)}`);
  return table[key];
}

const SAFE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** Names of work files made from ids: the id when it is plain, else a running number. */
export class FileNames {
  private readonly numbers = new Map<string, number>();
  name(id: string): string {
    if (SAFE_ID.test(id)) return id;
    let n = this.numbers.get(id);
    if (n === undefined) this.numbers.set(id, (n = this.numbers.size + 1));
    return `~${n}`;
  }
}

/** A path quoted for an ffconcat line; line breaks can't be quoted there. */
export function concatPath(path: string): string {
  if (/[\n\r]/.test(path)) refuse('a path with a line break');
  return `'${path.replace(/'/g, "'\\''")}'`;
}
