// The caption editor beside the player: edits that resolve flags, cues added at the playhead,
// script places to confirm, and what saving keeps (cues, places and, when it still holds, the
// check record).
import { checkRecordFromEdit, passedKeys, type EditorCue } from './check';
import type { CheckRecord, ScriptPlace } from './sidecars';
import type { Cue } from './vtt';

export const MIN_EDIT_LENGTH = 0.2;

export class CaptionEdit {
  cues: EditorCue[];
  places: ScriptPlace[];
  /** Keys of the cues that had passed the check when it was loaded; null without a check. */
  private readonly passed: ReadonlySet<string> | null;

  constructor(cues: readonly EditorCue[], places: readonly ScriptPlace[] = [], checked = false) {
    this.cues = [...cues].map((c) => ({ ...c })).sort((a, b) => a.start - b.start);
    this.places = places.map((p) => ({ ...p }));
    this.passed = checked ? passedKeys(this.cues) : null;
  }

  /** The cue playing at `t`, or -1. */
  playing(t: number): number {
    return this.cues.findIndex((c) => c.start <= t && t < c.end);
  }

  private change(i: number, next: Partial<Cue>): void {
    const c = this.cues[i];
    if (!c) return;
    this.cues[i] = { ...c, ...next, ...(c.flag ? { flag: { ...c.flag, resolved: true } } : {}) };
    this.cues.sort((a, b) => a.start - b.start);
  }

  setText(i: number, text: string): void {
    if (this.cues[i] && this.cues[i].text !== text) this.change(i, { text });
  }

  startAtPlayhead(i: number, t: number): void {
    const c = this.cues[i];
    if (c) this.change(i, { start: Math.max(0, Math.min(t, c.end - MIN_EDIT_LENGTH)) });
  }

  endAtPlayhead(i: number, t: number): void {
    const c = this.cues[i];
    if (c) this.change(i, { end: Math.max(t, c.start + MIN_EDIT_LENGTH) });
  }

  /** "This is okay": the flag stays shown as resolved. */
  okay(i: number): void {
    const c = this.cues[i];
    if (c?.flag) this.cues[i] = { ...c, flag: { ...c.flag, resolved: true } };
  }

  remove(i: number): void {
    this.cues.splice(i, 1);
  }

  /** A new empty cue at the playhead; answers its index. */
  addAtPlayhead(t: number): number {
    const next = this.cues.find((c) => c.start > t);
    const cue = { start: t, end: Math.max(Math.min(t + 2, next ? next.start : Infinity), t + 0.5), text: '' };
    this.cues.push(cue);
    this.cues.sort((a, b) => a.start - b.start);
    return this.cues.indexOf(cue);
  }

  /** "That's okay" on a script place. */
  resolvePlace(i: number): void {
    if (this.places[i]) this.places[i] = { ...this.places[i], resolved: true };
  }

  get flagged(): number {
    return this.cues.filter((c) => c.flag && !c.flag.resolved).length;
  }

  get notAsScripted(): number {
    return this.places.filter((p) => !p.resolved).length;
  }

  /** What saving writes: the cues with text, the open places, and a record when the check still holds. */
  saved(now = Date.now()): { cues: Cue[]; places: ScriptPlace[]; record: CheckRecord | null } {
    const kept = this.cues.filter((c) => c.text.trim() !== '').sort((a, b) => a.start - b.start);
    const record = this.passed ? checkRecordFromEdit(this.passed, kept, now) : null;
    return { cues: kept.map(({ start, end, text }) => ({ start, end, text })), places: this.places.filter((p) => !p.resolved), record };
  }
}
