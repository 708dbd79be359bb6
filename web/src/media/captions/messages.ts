// The sentences the captions tools say, for video ("captions") and audio ("transcript").
import { translate } from '../../core/i18n';
import type { EditorFlag } from './check';
import type { CheckResult, Draft } from './pipeline';

export function countText(n: number, audio: boolean): string {
  if (audio) return n === 1 ? translate('{n} line', [n]) : translate('{n} lines', [n]);
  return n === 1 ? translate('{n} caption', [n]) : translate('{n} captions', [n]);
}

/** A quoted text, cut after 24 words. */
export function quoted(text: string): string {
  const words = text.trim().split(/\s+/);
  return words.length > 24 ? `${words.slice(0, 24).join(' ')}…` : text.trim();
}

export function flagText(flag: EditorFlag, audio: boolean): string {
  if (flag.kind === 'uncaptioned') {
    return audio
      ? translate("This speech wasn't in the transcript, so Quorvel added what it heard. Check the words.")
      : translate('This speech had no caption, so Quorvel added what it heard. Check the words.');
  }
  if (flag.heard.trim() === '') return translate('No speech was heard here.');
  return translate('This doesn\'t seem to match what\'s said. Heard: “{heard}”', [quoted(flag.heard)]);
}

/** The note after drafting captions, or null when the speech followed the script. */
export function draftNote(d: Pick<Draft, 'skipped' | 'unspoken' | 'unscripted'>, audio: boolean): string | null {
  const places = d.skipped.length;
  if (places === 1) {
    return audio
      ? translate("One place differs from the script. Words that weren't said are left out, and words said differently or added are written as heard. Check each one below.")
      : translate("One place differs from the script. Words that weren't said are left out, and words said differently or added are captioned as heard. Check each one below.");
  }
  if (places > 1) {
    return audio
      ? translate("{n} places differ from the script. Words that weren't said are left out, and words said differently or added are written as heard. Check each one below.", [places])
      : translate("{n} places differ from the script. Words that weren't said are left out, and words said differently or added are captioned as heard. Check each one below.", [places]);
  }
  const parts: string[] = [];
  if (d.unspoken > 0) parts.push(translate("{n} script words weren't said and are left out.", [d.unspoken]));
  if (d.unscripted > 0) parts.push(translate("{n} words said that aren't in the script are captioned as heard.", [d.unscripted]));
  return parts.length > 0 ? parts.join(' ') : null;
}

export const wrongScriptText = (script: string): string =>
  translate("This doesn't look like the script for this recording. Very little of what's said is in “{script}”.", [script]);

export function savedText(count: number, embedded: boolean, audio: boolean, flagged: number | null): string {
  const first = audio
    ? translate("Saved the transcript ({count}) with the recording. You'll find a link to it under the player.", [countText(count, true)])
    : embedded
      ? translate('Added {count} to the video. Viewers can turn them on in their player.', [countText(count, false)])
      : translate('Saved {count} with the video.', [countText(count, false)]);
  if (flagged === null) return first;
  let second: string;
  if (flagged === 0) second = audio ? translate('The transcript passed the check.') : translate('The captions passed the check.');
  else if (flagged === 1) second = audio ? translate('{n} still flagged. Choose Edit transcript to see it.', [1]) : translate('{n} still flagged. Choose Edit captions to see it.', [1]);
  else second = audio ? translate('{n} still flagged. Choose Edit transcript to see them.', [flagged]) : translate('{n} still flagged. Choose Edit captions to see them.', [flagged]);
  return `${first} ${second}`;
}

export function checkText(result: Pick<CheckResult, 'captions' | 'record' | 'speechSeconds'>, audio: boolean): string {
  const flags = result.record.flags;
  if (result.speechSeconds === 0 && flags.length === 0 && result.captions === 'none') {
    return audio
      ? translate("No speech was found in this recording, so there's nothing to transcribe.")
      : translate("No speech was found in this recording, so there's nothing to caption.");
  }
  if (flags.length === 0) {
    return audio
      ? translate('The transcript passed the check. It matches everything that was said.')
      : translate('The captions passed the check. They match everything that was said.');
  }
  if (result.captions === 'none') {
    return audio
      ? translate("There was no transcript, so here's what Quorvel heard, as {count} to check.", [countText(flags.length, true)])
      : translate("There were no captions, so here's what Quorvel heard, as {count} to check.", [countText(flags.length, false)]);
  }
  const mismatched = flags.filter((f) => f.kind === 'mismatch').length;
  const added = flags.length - mismatched;
  const parts: string[] = [];
  if (mismatched === 1) parts.push(translate("{count} doesn't seem to match what's said.", [countText(1, audio)]));
  else if (mismatched > 1) parts.push(translate("{count} don't seem to match what's said.", [countText(mismatched, audio)]));
  if (added === 1) parts.push(translate('{count} was added for speech that had none.', [countText(1, audio)]));
  else if (added > 1) parts.push(translate('{count} were added for speech that had none.', [countText(added, audio)]));
  parts.push(translate('Check each flagged one. Change it, delete it or choose This is okay, then save.'));
  return parts.join(' ');
}
