// What the update screens say for each state of an update.
import { escapeHtml, translate, translateHtml } from '../i18n';
import type { UpdatePhase } from './appUpdate.svelte';
import { versionLabel } from './version';

export interface UpdateState {
  phase: UpdatePhase;
  version: string | null;
  progress: number | null;
  failedStep: 'check' | 'install' | null;
}

const label = (s: UpdateState) => versionLabel(s.version ?? '');

/** The Version section's status line. */
export function versionStatus(s: UpdateState, recording: boolean): string {
  switch (s.phase) {
    case 'idle':
      return '';
    case 'checking':
      return translate('Checking…');
    case 'current':
      return translate("You're up to date.");
    case 'downloading':
      return s.progress === null
        ? translate('Downloading Quorvel {label}…', [label(s)])
        : translate('Downloading Quorvel {label}: {percent}%', [label(s), Math.round(s.progress * 100)]);
    case 'ready':
      return recording
        ? translate("Quorvel {label} is ready. You can restart to update once you've finished recording.", [label(s)])
        : translate('Quorvel {label} is ready.', [label(s)]);
    case 'installing':
      return translate('Installing Quorvel {label}…', [label(s)]);
    case 'failed':
      return s.failedStep === 'install'
        ? translate("The update didn't install. Quorvel will try again later.")
        : translate("Couldn't check for updates. Quorvel will try again later.");
  }
}

export const updateWaiting = (s: UpdateState) => s.phase === 'ready' || s.phase === 'installing';

/** The update notice shows for a ready update the user has not closed, and for an install failure. */
export function noticeShown(s: UpdateState, closed: boolean): boolean {
  return s.failedStep === 'install' || (updateWaiting(s) && !closed);
}

export interface NoticeText {
  variant: 'warning' | 'primary';
  icon: string;
  /** Markup; the version is the only inserted value and is escaped. */
  html: string;
  restart: boolean;
}

export function noticeText(s: UpdateState, recording: boolean): NoticeText {
  if (s.failedStep === 'install') {
    return {
      variant: 'warning',
      icon: 'exclamation-triangle',
      html: translateHtml("<strong>The update didn't install.</strong> Quorvel will try again later."),
      restart: false,
    };
  }
  const ready = translateHtml('Quorvel {label} is ready.', [label(s)]);
  const then = recording
    ? translate("You can restart to update once you've finished recording.")
    : translate('Restart to update. It only takes a moment.');
  return { variant: 'primary', icon: 'arrow-repeat', html: `<strong>${ready}</strong> ${escapeHtml(then)}`, restart: true };
}

/** "version 0.2.0 or later", else "the latest version". */
export function requiredText(minVersion: string | null): string {
  return minVersion ? translate('version {minVersion} or later', [minVersion]) : translate('the latest version');
}
