// The keychain note's sentences on Linux, by what is kept and why the store can't be used.
import { translatable, translate } from '../../core/i18n';
import type { KeychainProblem } from '../token.svelte';

export type KeychainAbout = 'signIn' | 'streamKey' | 'both';

const STORE = translatable('The system keyring (GNOME Keyring or KWallet)');

export function keychainTexts(about: KeychainAbout, problem: KeychainProblem, detail: string, keep: boolean): { main: string; fix: string; checkbox: string } {
  const what = about === 'signIn' ? translate('your sign-in') : about === 'streamKey' ? translate('stream keys') : translate('your sign-in and stream keys');
  const store = translate(STORE);
  const cause =
    problem === 'none'
      ? translate('No system keyring (GNOME Keyring or KWallet) answered on this computer')
      : problem === 'locked'
        ? translate('{store} is locked, or the request to unlock it was declined', [store])
        : detail.replace(/\.$/, '')
          ? translate('{store} gave an error ({detail})', [store, detail.replace(/\.$/, '')])
          : translate('{store} gave an error', [store]);
  const meanwhile = keep
    ? translate("You chose to save {what} unencrypted in Quorvel's own storage on this computer instead.", [what])
    : about === 'signIn'
      ? translate("You'll stay signed in until Quorvel quits. The next time you open Quorvel, you'll need to sign in again.")
      : about === 'streamKey'
        ? translate("Stream keys you save work until Quorvel quits. The next time you open Quorvel, you'll need to paste them in again.")
        : translate(
            "You'll stay signed in, and stream keys will work, until Quorvel quits. The next time you open Quorvel, you'll need to sign in and paste your keys in again.",
          );
  const main = translate("{cause}, so Quorvel can't keep {what} encrypted. {meanwhile}", [cause, what, meanwhile]);
  const fix =
    problem === 'locked'
      ? translate('Quorvel won\'t try the keyring again until it restarts. To fix this, restart Quorvel and unlock the keyring when asked.')
      : problem === 'none'
        ? translate('To fix this, install GNOME Keyring or KWallet, or make sure it starts when you log in. Then restart Quorvel.')
        : translate('Restarting Quorvel or your computer may fix this.');
  const checkbox =
    about === 'signIn'
      ? translate('Keep me signed in on this computer')
      : about === 'streamKey'
        ? translate('Save stream keys on this computer')
        : translate('Save my sign-in and stream keys on this computer');
  return { main, fix, checkbox };
}

/** The keychain notice's title and first paragraph, by the plain copies found. */
export function keychainNotice(leftover: readonly string[]): { title: string; found: string | null; about: KeychainAbout } {
  const token = leftover.includes('token');
  const keys = leftover.includes('streamKeys');
  const title = keys && !token ? translate("Your stream keys aren't saved here") : translate("Your sign-in isn't saved here");
  const about: KeychainAbout = token && keys ? 'both' : keys ? 'streamKey' : 'signIn';
  if (!token && !keys) return { title, found: null, about };
  const found =
    about === 'both'
      ? translate(
          "When this computer had no keyring, earlier versions of Quorvel saved your sign-in and stream keys on it unencrypted, without asking. Quorvel has now deleted that copy. You're still signed in, and the keys still work, until Quorvel quits.",
        )
      : about === 'streamKey'
        ? translate(
            'When this computer had no keyring, earlier versions of Quorvel saved your stream keys on it unencrypted, without asking. Quorvel has now deleted that copy. The keys still work until Quorvel quits.',
          )
        : translate(
            "When this computer had no keyring, earlier versions of Quorvel saved your sign-in on it unencrypted, without asking. Quorvel has now deleted that copy. You're still signed in until Quorvel quits.",
          );
  return { title, found, about };
}
