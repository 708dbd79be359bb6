/** A number as FFmpeg option text: at most 6 decimals, trailing zeros dropped. */
export function ffNumber(x: number): string {
  if (!Number.isFinite(x)) throw new Error(`Not a finite number: ${x}`);
  const s = Number(x.toFixed(6)).toString();
  return s === '-0' ? '0' : s;
}
