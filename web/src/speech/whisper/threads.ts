/** onnxruntime's threads: all processors but one (4 assumed), at most 8; 1 without isolation. */
export function onnxThreads(processors: number | undefined, isolated: boolean): number {
  if (!isolated) return 1;
  return Math.max(1, Math.min(8, (processors || 4) - 1));
}
