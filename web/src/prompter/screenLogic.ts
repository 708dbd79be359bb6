// The prompter screen's rules that need no page: its status line, remote requests, keys and
// the state it publishes.
import { translate } from '../core/i18n';
import { wpmRange, textScaleRange, type ReadingMode } from './settings';

export interface StatusInput {
  mode: ReadingMode;
  playing: boolean;
  wpm: number;
  status: string | null;
  listening: boolean;
  silenceHint: boolean;
  hasMicrophones: boolean;
  heard: string;
}

/** The status line's text, and whether it shows heard text (not announced). */
export function statusLine(s: StatusInput): { text: string; heard: boolean } {
  if (s.mode === 'timed') {
    return {
      text: s.playing ? translate('Scrolling at {wpm} words a minute. Press ↑ or ↓ to change the speed, or Space to pause.', [s.wpm]) : '',
      heard: false,
    };
  }
  if (s.status) return { text: s.status, heard: false };
  if (!s.listening) return { text: '', heard: false };
  if (s.silenceHint) {
    return {
      text: s.hasMicrophones
        ? translate(
            "Not hearing anything yet. Check that the right microphone is chosen in Settings › Prompter, and that it's on and not muted.",
          )
        : translate("Not hearing anything yet. Check that your microphone is on, not muted, and set as the system's default input."),
      heard: false,
    };
  }
  if (s.heard) return { text: translate('Heard: “{text}”', [s.heard]), heard: true };
  return { text: translate('Listening. Read aloud and the highlight follows you.'), heard: false };
}

export const clampWpm = (wpm: number) => Math.min(wpmRange.max, Math.max(wpmRange.min, wpm));

/** A size step of a remote request: twice the slider's step, kept in range, two decimals. */
export function stepTextScale(scale: number, by: number): number {
  const next = Math.min(textScaleRange.max, Math.max(textScaleRange.min, scale + by * 2 * textScaleRange.step));
  return Math.round(next * 100) / 100;
}

export type RemoteRequest =
  | { do: 'start' | 'stop' }
  | { do: 'speed' | 'line' | 'size'; by: 1 | -1 }
  | { do: 'paragraph' | 'word'; index: number };

/** The first word of a paragraph, or null when it holds none or doesn't exist. */
export function paragraphStart(paragraphs: readonly { kind: string; index?: number }[][], p: number): number | null {
  const pieces = paragraphs[p];
  if (!pieces) return null;
  const word = pieces.find((piece) => piece.kind === 'word');
  return word?.index ?? null;
}

/** Ignore the keys of editable things and keys already handled or held with a modifier. */
export function keyIgnored(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return true;
  const t = e.target as Element | null;
  if (!t || typeof t.closest !== 'function') return false;
  if ((t as HTMLElement).isContentEditable) return true;
  return t.closest('input, textarea, select, sl-input, sl-select, sl-textarea, sl-dialog') !== null;
}

export type KeyAction =
  | { kind: 'toggle' }
  | { kind: 'line'; by: 1 | -1 }
  | { kind: 'speed'; by: 1 | -1 }
  | { kind: 'word'; by: 1 | -1 }
  | { kind: 'home' };

/**
 * What a key does: `inView` when the text view has the focus (it acts whatever modifiers
 * are held), `onBody` when nothing has the focus.
 */
export function keyAction(key: string, mode: ReadingMode, inView: boolean, onBody: boolean, clickerKeys: boolean): KeyAction | null {
  switch (key) {
    case ' ':
      return inView || onBody ? { kind: 'toggle' } : null;
    case 'b':
    case 'B':
    case '.':
      return clickerKeys ? { kind: 'toggle' } : null;
    case 'PageDown':
      return { kind: 'line', by: 1 };
    case 'PageUp':
      return { kind: 'line', by: -1 };
    case 'ArrowDown':
      if (!inView) return null;
      return mode === 'timed' ? { kind: 'speed', by: -1 } : { kind: 'line', by: 1 };
    case 'ArrowUp':
      if (!inView) return null;
      return mode === 'timed' ? { kind: 'speed', by: 1 } : { kind: 'line', by: -1 };
    case 'ArrowRight':
      return inView ? { kind: 'word', by: 1 } : null;
    case 'ArrowLeft':
      return inView ? { kind: 'word', by: -1 } : null;
    case 'Home':
      return inView ? { kind: 'home' } : null;
    default:
      return null;
  }
}

export interface ReadingState {
  script: { id: string; title: string; format: 'md' | 'txt'; text: string } | null;
  position: number;
  playing: boolean;
  mode: ReadingMode;
  wpm: number;
  textScale: number;
  mirror: boolean;
  font: string;
}

export function scriptTitle(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name.replace(/\.(txt|md)$/i, '');
}

export function scriptDisplayName(path: string): string {
  return path.replace(/^Scripts\//, '').replace(/\.(txt|md)$/i, '');
}

export function scriptFormat(path: string): 'md' | 'txt' {
  return /\.(md|markdown)$/i.test(path) ? 'md' : 'txt';
}

/** The accessible label of the prompter's text view. */
export function prompterHelpText(timed: boolean): string {
  return timed
    ? translate(
        'Script. Space starts or stops, left and right arrows move the highlight, up and down arrows change the speed, Page Up and Page Down move a line, Home restarts.',
      )
    : translate(
        'Script. Space starts or stops, left and right arrows move the highlight, up and down arrows or Page Up and Page Down move a line, Home restarts.',
      );
}
