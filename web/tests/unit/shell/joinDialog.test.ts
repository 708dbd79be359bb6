import { afterEach, describe, expect, it } from 'vitest';
import { useTranslations } from '../../../src/core/i18n';
import { joinDialogView } from '../../../src/shell/joinDialog';

const base = { here: true, recording: false, sessionRunning: false, linkHost: 'o.example', appHost: 'me.example' };
const ask =
  'Join the session on this device as a remote or a prompter? Your open work is saved first. To come back to Quorvel, choose <strong>Leave</strong>.';

afterEach(() => useTranslations('en', {}));

describe('join dialog', () => {
  it.each([
    [
      'another server',
      { here: false, recording: true },
      ['This session is on o.example, but this app joins sessions on me.example. You can join it in the browser.'],
      'browser',
    ],
    ['recording', { recording: true, sessionRunning: true }, ['Quorvel is recording. Stop the recording, then open the link again to join.'], 'ok'],
    ['this server', {}, [ask], 'join'],
    ['with a session of its own', { sessionRunning: true }, [ask, 'Joining ends the session this device started.'], 'join'],
  ])('%s', (_name, state, paragraphs, buttons) => {
    expect(joinDialogView({ ...base, ...state })).toEqual({ paragraphs, buttons });
  });

  it('escapes the host names it puts into markup', () => {
    const view = joinDialogView({ ...base, here: false, linkHost: '<b>x</b>' });
    expect(view.paragraphs[0]).toContain('&lt;b&gt;x&lt;/b&gt;');
  });
});
