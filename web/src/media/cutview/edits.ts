// The cut view's edits: cuts, mutes, sound and picture as whole snapshots, so undo and redo
// restore everything at once. Mutes never overlap cuts.
import { keptRanges, mutesOutsideCuts, normalizeCuts, type Range } from '../cutting/ranges';
import { translate } from '../../core/i18n';
import { DEFAULT_SOUND, soundChanged, type SoundSettings } from '../tools/sound';
import { DEFAULT_PICTURE, pictureChanged, type PictureSettings } from '../tools/picture';

export interface EditSnapshot {
  cuts: Range[];
  mutes: Range[];
  sound: SoundSettings;
  picture: PictureSettings;
}

/** A range shorter than this is not made from the playhead. */
export const LEAST_RANGE = 0.01;

export const emptyEdits = (): EditSnapshot => ({
  cuts: [],
  mutes: [],
  sound: { ...DEFAULT_SOUND },
  picture: structuredClone(DEFAULT_PICTURE) as PictureSettings,
});

export class EditHistory {
  private undoStack: EditSnapshot[] = [];
  private redoStack: EditSnapshot[] = [];
  current: EditSnapshot;

  constructor(
    private duration: number,
    start: EditSnapshot = emptyEdits(),
  ) {
    this.current = start;
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }
  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  /** One undo step: the change gets a copy of the current edits and returns the new ones. */
  change(edit: (now: EditSnapshot) => Partial<EditSnapshot>): void {
    const next = { ...this.current, ...edit(structuredClone(this.current)) };
    next.cuts = normalizeCuts(next.cuts, this.duration);
    next.mutes = mutesOutsideCuts(next.mutes, next.cuts, this.duration);
    this.undoStack.push(this.current);
    this.redoStack = [];
    this.current = next;
  }

  undo(): boolean {
    const back = this.undoStack.pop();
    if (!back) return false;
    this.redoStack.push(this.current);
    this.current = back;
    return true;
  }

  redo(): boolean {
    const again = this.redoStack.pop();
    if (!again) return false;
    this.undoStack.push(this.current);
    this.current = again;
    return true;
  }

  /** After a save the file is the new starting point. */
  reset(duration: number): void {
    this.duration = duration;
    this.undoStack = [];
    this.redoStack = [];
    this.current = emptyEdits();
  }
}

export type PendingKind = 'cut' | 'mute';
export interface Pending {
  at: number;
  kind: PendingKind;
}

/**
 * X or M at the playhead: starts a range, or ends the pending one (as the kind pressed, so a
 * pending mute ended with X becomes a cut). Answers the new pending start and the range made.
 */
export function markAt(pending: Pending | null, kind: PendingKind, playhead: number): { pending: Pending | null; made: (Range & { kind: PendingKind }) | null } {
  if (!pending) return { pending: { at: playhead, kind }, made: null };
  const start = Math.min(pending.at, playhead);
  const end = Math.max(pending.at, playhead);
  return { pending: null, made: end - start < LEAST_RANGE ? null : { start, end, kind } };
}

/** "Cut before" and "Cut after", with where the playhead goes when it falls inside the cut. */
export function cutBefore(playhead: number): { cut: Range; playhead: number } {
  return { cut: { start: 0, end: playhead }, playhead };
}
export function cutAfter(playhead: number, duration: number): { cut: Range; playhead: number } {
  return { cut: { start: playhead, end: duration }, playhead: duration };
}

/** Where playback goes from t: past a cut it is inside, or null to stop when that cut reaches the end. */
export function playbackJump(cuts: readonly Range[], t: number, duration: number): number | null | undefined {
  const inside = cuts.find((c) => c.start <= t && t < c.end);
  if (!inside) return undefined;
  if (duration - inside.end <= 0.05) return null;
  return inside.end;
}

/** The first cut starting within `ahead` seconds after t, to prepare the seamless jump. */
export const nextCutWithin = (cuts: readonly Range[], t: number, ahead = 3): Range | undefined => cuts.find((c) => c.start >= t && c.start - t <= ahead);

/** Playing from inside a final cut starts again at the first kept time. */
export function playStart(cuts: readonly Range[], t: number, duration: number): number {
  const inside = cuts.find((c) => c.start <= t && t < c.end);
  if (!inside) return t;
  if (duration - inside.end > 0.05) return inside.end;
  const first = cuts[0];
  return first && first.start <= 0 ? first.end : 0;
}

const TICK_STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
export const MAX_ZOOM = 400;

/** Seconds between ticks at a zoom: the first step spanning 80 px. */
export const tickStep = (pxPerSecond: number): number => TICK_STEPS.find((s) => s * pxPerSecond >= 80) ?? 3600;

/** m:ss, with tenths when the step needs them. */
export function tickLabel(t: number, step: number): string {
  const tenths = step < 1;
  const whole = tenths ? Math.round(t * 10) / 10 : Math.round(t);
  const m = Math.floor(whole / 60);
  const s = whole - m * 60;
  const sec = tenths ? s.toFixed(1).padStart(4, '0') : String(s).padStart(2, '0');
  return `${m}:${sec}`;
}

/** The kept parts to save, or null when every part would be cut. */
export function keptToSave(cuts: readonly Range[], duration: number): Range[] | null {
  const keep = keptRanges(cuts, duration).filter((r) => r.end - r.start >= LEAST_RANGE);
  return keep.length === 0 ? null : keep;
}

/** The note for edits not saved yet, named by what they hold. */
export function unsavedNote(name: string, edits: EditSnapshot, canOver: boolean): string {
  const cuts = edits.cuts.length > 0;
  const mutes = edits.mutes.length > 0;
  const other = soundChanged(edits.sound) || pictureChanged(edits.picture);
  const head =
    cuts && mutes && !other
      ? translate('Your cuts and mutes to “{name}” aren\'t saved yet.', [name])
      : cuts && !mutes && !other
        ? translate('Your cuts to “{name}” aren\'t saved yet.', [name])
        : mutes && !cuts && !other
          ? translate('Your mutes to “{name}” aren\'t saved yet.', [name])
          : translate('Your changes to “{name}” aren\'t saved yet.', [name]);
  const tail = canOver
    ? translate('You can save over the original, or save a new file and keep the original as it is.')
    : translate('You can save them as a new file and keep the original as it is.');
  return `${head} ${tail}`;
}

/** Whether the edits hold anything to save. */
export const hasEdits = (e: EditSnapshot): boolean => e.cuts.length > 0 || e.mutes.length > 0 || soundChanged(e.sound) || pictureChanged(e.picture);

/** One frame at the rate the view steps by. */
export const FRAME = 1 / 30;

/**
 * Where a seeking key puts the playhead: Left/Right a second (Shift: five), Home and End the
 * ends, "," and "." a frame; null for any other key.
 */
export function seekKeyTarget(key: string, shift: boolean, at: number, duration: number): number | null {
  const step: Record<string, number> = { arrowleft: shift ? -5 : -1, arrowright: shift ? 5 : 1, ',': -FRAME, '.': FRAME };
  let t: number;
  if (key === 'home') t = 0;
  else if (key === 'end') t = duration;
  else if (key in step) t = at + step[key];
  else return null;
  return Math.max(0, Math.min(duration, t));
}
