// The sign-in dialog's state: which form shows, what was typed, and what sending does.
import { translatable, translate } from '../core/i18n';
import { inApp } from '../shell/platform';
import { accountStore, SignInCancelled } from './account.svelte';
import { CloudError, errorText } from './client';
import { keychainStatus, preloadSessionToken } from './token.svelte';

export type SignInMode = 'signIn' | 'signUp' | 'twoStep' | 'reset' | 'waitlist';

export const CHECKS = {
  code: translatable('Enter the 6-digit code from your authenticator app.'),
  backup: translatable('Enter one of your backup codes.'),
  name: translatable('Enter your name.'),
  email: translatable('Enter your email address.'),
  mailCode: translatable('Enter the 6-digit code from the email.'),
  password: translatable('Enter your password.'),
  newPassword: translatable('The password needs at least 8 characters.'),
};

export interface SignInForm {
  mode: SignInMode;
  email: string;
  password: string;
  name: string;
  invite: string;
  code: string;
  backup: boolean;
  codeSent: boolean;
}

/** The check before sending: the first thing missing, or null. */
export function formProblem(f: SignInForm): string | null {
  if (f.mode === 'twoStep') {
    if (f.backup) return f.code.trim() === '' ? CHECKS.backup : null;
    return f.code.replace(/\s+/g, '').length !== 6 ? CHECKS.code : null;
  }
  if (f.mode === 'signUp' && f.name.trim() === '') return CHECKS.name;
  if (!f.email.includes('@')) return CHECKS.email;
  if (f.mode === 'waitlist' || (f.mode === 'reset' && !f.codeSent)) return null;
  if (f.mode === 'reset' && f.code.replace(/\s+/g, '').length !== 6) return CHECKS.mailCode;
  if (f.mode === 'signIn') return f.password === '' ? CHECKS.password : null;
  return f.password.length < 8 ? CHECKS.newPassword : null;
}

class SignInDialogState {
  open = $state(false);
  form = $state<SignInForm>({ mode: 'signIn', email: '', password: '', name: '', invite: '', code: '', backup: false, codeSent: false });
  why = $state<string | null>(null);
  error = $state<string | null>(null);
  submitted = $state(false);
  busy = $state(false);
  browser = $state(false);
  done = $state<string | null>(null);
  #click = 0;

  show(mode: SignInMode = 'signIn', inviteCode?: string, why?: string): void {
    this.form = { ...this.form, mode, password: '', code: '', backup: false, codeSent: false, invite: inviteCode ?? this.form.invite };
    this.why = why ?? null;
    this.error = null;
    this.submitted = false;
    this.done = null;
    preloadSessionToken();
    this.open = true;
  }
  /** `open` of every area: the dialog in a mode. */
  openDialog = (mode: SignInMode = 'signIn', inviteCode?: string, why?: string) => this.show(mode, inviteCode, why);

  get showsKeychainNote(): boolean {
    const m = this.form.mode;
    return keychainStatus.applies && keychainStatus.unavailable && (m === 'signIn' || m === 'signUp' || m === 'twoStep' || (m === 'reset' && this.form.codeSent));
  }

  close(): void {
    if (this.busy) return;
    this.open = false;
    accountStore.deliver(null);
  }

  async send(): Promise<void> {
    this.submitted = true;
    const problem = formProblem(this.form);
    if (problem || this.busy) return;
    if (this.showsKeychainNote) keychainStatus.tell();
    const f = this.form;
    this.busy = true;
    this.error = null;
    try {
      if (f.mode === 'waitlist') {
        await accountStore.joinWaitlist(f.email.trim());
        this.done = translate("You're on the list. We'll write to {email} when there's room.", [f.email.trim()]);
        return;
      }
      if (f.mode === 'reset' && !f.codeSent) {
        await accountStore.requestReset(f.email.trim());
        this.form = { ...f, codeSent: true };
        this.submitted = false;
        return;
      }
      let answer: 'code' | 'in' | void;
      if (f.mode === 'reset') answer = await accountStore.resetPassword(f.email.trim(), f.code.replace(/\s+/g, ''), f.password);
      else if (f.mode === 'twoStep') answer = await accountStore.finishSignIn(f.code.trim(), f.backup);
      else if (f.mode === 'signIn') answer = await accountStore.signIn(f.email.trim(), f.password);
      else
        answer = await accountStore.signUp({
          name: f.name.trim(),
          email: f.email.trim(),
          password: f.password,
          ...(f.invite.trim() ? { inviteCode: f.invite.trim() } : {}),
        });
      if (answer === 'code') {
        this.form = { ...this.form, mode: 'twoStep', password: '', code: '' };
        this.submitted = false;
        return;
      }
      this.open = false;
    } catch (e) {
      if (e instanceof CloudError && (e.code === 'signups_full' || e.code === 'signups_closed')) this.form = { ...this.form, mode: 'waitlist' };
      if (e instanceof CloudError && f.mode === 'twoStep' && (e.code === 'INVALID_TWO_FACTOR_COOKIE' || e.code === 'TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE')) {
        this.form = { ...this.form, mode: 'signIn' };
      }
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  async social(provider: string): Promise<void> {
    if (!inApp()) return;
    const click = ++this.#click;
    this.error = null;
    this.browser = true;
    try {
      await accountStore.signInThroughBrowser(provider);
      if (click === this.#click) this.open = false;
    } catch (e) {
      if (click !== this.#click || e instanceof SignInCancelled) return;
      if (e instanceof CloudError && e.code === 'account_not_linked') {
        this.error = translate(
          "There's already an account with this email, but the email isn't confirmed yet. Sign in with your password and confirm your email. After that, you can sign in this way too.",
        );
      } else this.error = e instanceof CloudError ? e.message || translate("That sign-in didn't work. Try again, or use your email.") : errorText(e);
    } finally {
      if (click === this.#click) this.browser = false;
    }
  }
}

export const signInDialog = new SignInDialogState();
