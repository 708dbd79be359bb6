// Maps keyed by ids and outcomes come from files: "constructor" or "__proto__" must read as
// absent and write as a plain member, never reach the prototype.

export function own<T>(map: Record<string, T> | undefined | null, key: string): T | undefined {
  return map != null && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

export function hasOwn(map: object | undefined | null, key: string): boolean {
  return map != null && Object.prototype.hasOwnProperty.call(map, key);
}

export function setOwn<T>(map: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
}

export function newId(): string {
  return crypto.randomUUID();
}

const COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** #rgb, #rrggbb or #rrggbbaa: the only colour texts that may reach filter text and CSS. */
export function isColour(v: unknown): v is string {
  return typeof v === 'string' && COLOUR.test(v);
}

export const SECOND = 1_000_000;
