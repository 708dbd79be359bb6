// Check records and the editor: whether a file's captions were checked as they are now, and
// how flags from a check attach to the cues being edited.
import type { Cue } from './vtt';
import { cueKey, cuesFingerprint } from './cues';
import type { CheckFlag, CheckRecord } from './sidecars';

export type CheckStatus = 'unchecked' | 'review' | 'passed';

export interface EditorFlag {
  kind: CheckFlag['kind'];
  heard: string;
  resolved?: boolean;
}
export interface EditorCue extends Cue {
  flag?: EditorFlag;
}

export function checkStatus(record: CheckRecord | null, cues: readonly Cue[]): CheckStatus {
  if (!record) return 'unchecked';
  const same = record.captions === cuesFingerprint(cues) || (cues.length === 0 && record.embedded === true);
  if (!same) return 'unchecked';
  return record.flags.length > 0 ? 'review' : 'passed';
}

const ms = (t: number) => Math.round(t * 1000);

/** Each cue gets the flag with its own times to the millisecond; leftover "uncaptioned" flags become cues. */
export function mergeFlags(cues: readonly Cue[], flags: readonly CheckFlag[]): EditorCue[] {
  const left = [...flags];
  const out: EditorCue[] = cues.map((c) => {
    const at = left.findIndex((f) => ms(f.start) === ms(c.start) && ms(f.end) === ms(c.end));
    if (at < 0) return { ...c };
    const [f] = left.splice(at, 1);
    return { ...c, flag: { kind: f.kind, heard: f.heard } };
  });
  for (const f of left) {
    if (f.kind === 'uncaptioned') out.push({ start: f.start, end: f.end, text: f.heard, flag: { kind: f.kind, heard: f.heard } });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** Keys of the cues that passed the check when the editor loaded it. */
export const passedKeys = (cues: readonly EditorCue[]): Set<string> => new Set(cues.filter((c) => !c.flag).map(cueKey));

/**
 * The record to keep after an edit: only when every cue that had passed is still there and
 * every cue without a flag is one of them; the unresolved flags stay.
 */
export function checkRecordFromEdit(passed: ReadonlySet<string>, edited: readonly EditorCue[], now = Date.now()): CheckRecord | null {
  const keys = new Set(edited.map(cueKey));
  for (const k of passed) if (!keys.has(k)) return null;
  for (const c of edited) if (!c.flag && !passed.has(cueKey(c))) return null;
  const kept = edited.filter((c) => c.text.trim() !== '');
  return {
    version: 1,
    at: now,
    captions: cuesFingerprint(kept),
    flags: kept
      .filter((c) => c.flag && !c.flag.resolved)
      .map((c) => ({ kind: c.flag!.kind, heard: c.flag!.heard, start: c.start, end: c.end }))
      .sort((a, b) => a.start - b.start),
  };
}
