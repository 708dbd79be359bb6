// What the "Save over the original?" question lists as becoming permanent, one sentence each.
import { translate } from '../../core/i18n';
import { listOf } from '../availability';
import { totalLength, type Range } from '../cutting/ranges';
import { clockText } from '../recorder/controls.svelte';
import { pitchLabel, soundChanged, soundSummary, speedChanged, speedLabel, type SoundSettings } from '../tools/sound';
import { pictureChanged, pictureSummary, type PictureSettings } from '../tools/picture';

export interface SaveOverFacts {
  cuts: readonly Range[];
  mutes: readonly Range[];
  /** What is kept (null when everything would be cut). */
  keep: readonly Range[] | null;
  sound: Readonly<SoundSettings>;
  picture: Readonly<PictureSettings>;
  /** The app's choice for captions and transcripts when the timing changes. */
  captions: 'shift' | 'delete';
  /** Names of the projects that use the file; null when they aren't known. */
  projects: readonly string[] | null;
}

const PICTURE_CHANGES: Record<string, () => string> = {
  'turned upside down': () => translate('turned upside down'),
  turned: () => translate('turned'),
  flipped: () => translate('flipped'),
  cropped: () => translate('cropped'),
  'colors adjusted': () => translate('colors adjusted'),
};

const SOUND_CHANGES: Record<string, () => string> = {
  'loudness evened out': () => translate('loudness evened out'),
  'much less noise': () => translate('much less noise'),
  'less noise': () => translate('less noise'),
  'clearer voice': () => translate('clearer voice'),
  'rumble and hum cut': () => translate('rumble and hum cut'),
  'less bass': () => translate('less bass'),
  'more bass': () => translate('more bass'),
  'less treble': () => translate('less treble'),
  'more treble': () => translate('more treble'),
};

/** The sound settings' changes in the interface's language, joined with ", ". */
export function soundSummaryText(s: Readonly<SoundSettings>): string {
  return soundSummary(s)
    .map((part) => {
      if (speedChanged(s.speed) && part === `${speedLabel(s.speed)} speed`) return translate('{speed} speed', [speedLabel(s.speed)]);
      if (s.pitch !== 0 && part === `pitch ${pitchLabel(s.pitch)}`) {
        const n = Math.abs(s.pitch);
        const sign = s.pitch > 0 ? '+' : '−';
        return n === 1 ? translate('pitch {sign}1 semitone', [sign]) : translate('pitch {sign}{n} semitones', [sign, String(n)]);
      }
      return SOUND_CHANGES[part]?.() ?? part;
    })
    .join(', ');
}

export function saveOverLines(f: SaveOverFacts): string[] {
  const lines: string[] = [];
  const speed = soundChanged(f.sound) && speedChanged(f.sound.speed) ? f.sound.speed : 1;
  const cut = f.cuts.length > 0 && f.keep !== null;
  const newLength = f.keep ? clockText(totalLength(f.keep) / speed) : '';
  if (cut) lines.push(translate('The parts you cut are deleted from this file for good, leaving {length}.', [newLength]));
  if (f.mutes.length > 0) lines.push(translate('The parts you muted are silent in this file for good.'));
  if (soundChanged(f.sound)) {
    const summary = soundSummaryText(f.sound);
    lines.push(
      !cut && speed !== 1
        ? translate('Saving makes these changes for good: {changes}, leaving {length}.', [summary, newLength])
        : translate('Saving makes these changes for good: {changes}.', [summary]),
    );
  }
  if (pictureChanged(f.picture)) {
    const changes = pictureSummary(f.picture);
    lines.push(translate('Saving makes these video changes for good: {changes}.', [changes.map((t) => PICTURE_CHANGES[t]?.() ?? t).join(', ')]));
    if (changes.includes('cropped')) lines.push(translate('Anything outside the crop is deleted.'));
  }
  const timingChanges = f.cuts.length > 0 || speed !== 1;
  if (!timingChanges) lines.push(translate("The timing doesn't change, so the transcript, captions and chapters stay as they are."));
  else if (f.captions === 'delete') lines.push(translate('The transcript and captions are deleted too, since their timing would no longer match.'));
  else lines.push(translate('The captions and transcript shift to match, and any in the cut parts are deleted.'));
  // Unknown users get the general sentence; a file no project uses gets none.
  const names = f.projects;
  if (names === null) lines.push(cut ? translate('Projects that use this file get the shorter version.') : translate('Projects that use this file get the changed version.'));
  else if (names.length > 0) {
    const list = listOf(names);
    if (names.length === 1)
      lines.push(
        cut
          ? translate('{names} uses this file and will get the shorter version. This may shift anything timed to the file, so Quorvel marks the steps that use it for you to check.', [list])
          : translate('{names} uses this file and will get the changed version. This may shift anything timed to the file, so Quorvel marks the steps that use it for you to check.', [list]),
      );
    else
      lines.push(
        cut
          ? translate('{names} use this file and will get the shorter version. This may shift anything timed to the file, so Quorvel marks the steps that use it for you to check.', [list])
          : translate('{names} use this file and will get the changed version. This may shift anything timed to the file, so Quorvel marks the steps that use it for you to check.', [list]),
      );
  }
  return lines;
}
