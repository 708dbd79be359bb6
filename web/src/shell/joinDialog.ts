// What the join dialog says about a join link and which buttons it offers.
import { translate, translateHtml } from '../core/i18n';

export type JoinButtons = 'ok' | 'join' | 'browser';

export interface JoinDialogView {
  /** Paragraphs as markup; inserted values are escaped. */
  paragraphs: string[];
  buttons: JoinButtons;
}

export interface JoinDialogState {
  here: boolean;
  recording: boolean;
  /** This device runs a session of its own. */
  sessionRunning: boolean;
  linkHost: string;
  appHost: string;
}

export function joinDialogView(s: JoinDialogState): JoinDialogView {
  if (!s.here) {
    return {
      paragraphs: [
        translateHtml(
          'This session is on {linkServerHost}, but this app joins sessions on {appServerHost}. You can join it in the browser.',
          [s.linkHost, s.appHost],
        ),
      ],
      buttons: 'browser',
    };
  }
  if (s.recording) {
    return {
      paragraphs: [translateHtml('Quorvel is recording. Stop the recording, then open the link again to join.')],
      buttons: 'ok',
    };
  }
  const paragraphs = [
    translate(
      'Join the session on this device as a remote or a prompter? Your open work is saved first. To come back to Quorvel, choose <strong>Leave</strong>.',
    ),
  ];
  if (s.sessionRunning) paragraphs.push(translateHtml('Joining ends the session this device started.'));
  return { paragraphs, buttons: 'join' };
}
