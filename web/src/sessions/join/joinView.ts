// What the join page and the role screens say, from the joined device's state.
import { translate } from '../../core/i18n';
import { socketStateLabels, type SocketState } from '../relaySocket.svelte';
import type { Role, SessionState } from '../protocol';
import type { ScriptModel } from '../../prompter/follow';

export interface NoticeInput {
  otherVersion: boolean;
  connection: SocketState;
  state: SessionState | null;
  hostQuiet: boolean;
  role: Role;
  choosing: boolean;
}

/** The page's notice line: the first that applies. */
export function noticeLine(d: NoticeInput): string {
  if (d.otherVersion) {
    return translate(
      'This device and the one that started the session have different versions of Quorvel. Reload this page, and update Quorvel on the other device.',
    );
  }
  if (d.connection === 'open' && d.state) {
    if (d.hostQuiet) return translate("The device that started the session isn't answering. Is Quorvel still open on it?");
    if (!d.state.prompter && d.role !== 'camera' && !d.choosing) {
      return translate(
        'The prompter is closed on the device that started the session. This continues when the prompter is open there again.',
      );
    }
    return '';
  }
  if (d.connection === 'open') return translate('Waiting for the device that started the session…');
  return translate(socketStateLabels[d.connection]);
}

/** A camera can be chosen when the host takes camera video one way or another. */
export const hostTakesCameras = (state: SessionState | null): boolean => !!state && (state.cameras || state.relays);

/** The first word of each paragraph, -1 for one without words. */
export function paragraphFirstWords(model: ScriptModel): number[] {
  return model.paragraphs.map((pieces) => {
    const word = pieces.find((p) => p.kind === 'word') as { index?: number } | undefined;
    return word?.index ?? -1;
  });
}

/** The current paragraph for a word position: the last with words whose first word is at most p. */
export function currentParagraph(firsts: readonly number[], position: number): number {
  const p = Math.max(0, position);
  let current = 0;
  for (let i = 0; i < firsts.length; i++) {
    if (firsts[i] < 0) continue;
    if (firsts[i] <= p) current = i;
    else break;
  }
  return current;
}

export function remoteStatus(state: SessionState | null): string {
  if (!state) return '';
  if (!state.script) return translate('No script is open on the other device.');
  if (!state.playing) return translate('Stopped');
  return state.mode === 'voice'
    ? translate("Following the reader's voice")
    : translate('Scrolling at {wpm} words a minute', [Math.round(state.wpm)]);
}

/** Space, "b", "B" and "." start or stop; Page Up and Page Down move a line. */
export function roleKey(e: KeyboardEvent, playing: boolean): { do: 'start' | 'stop' } | { do: 'line'; by: 1 | -1 } | null {
  if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return null;
  if (e.key === 'PageDown') return { do: 'line', by: 1 };
  if (e.key === 'PageUp') return { do: 'line', by: -1 };
  const onBody = e.target === document.body || e.target === document.documentElement;
  if (e.key === 'b' || e.key === 'B' || e.key === '.' || (e.key === ' ' && onBody)) return { do: playing ? 'stop' : 'start' };
  return null;
}

/** "Quorvel camera <YYYY-MM-DD HH-MM>.<mp4|webm>" at the UTC time given. */
export function ownTakeFileName(type: string, at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const day = `${at.getUTCFullYear()}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}`;
  return `Quorvel camera ${day} ${two(at.getUTCHours())}-${two(at.getUTCMinutes())}.${type.includes('mp4') ? 'mp4' : 'webm'}`;
}
