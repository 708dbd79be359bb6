// The maker's policy pages, and the one question asked before the first upload.
import { siteUrl } from '../shell/buildSettings';

export const policyUrl = (): string => `${siteUrl}/acceptable-use`;

/** One question at a time: a new ask first answers the previous one no. */
export class AgreementAsk {
  #settle: ((yes: boolean) => void) | null = null;

  ask(): Promise<boolean> {
    this.answer(false);
    return new Promise<boolean>((done) => (this.#settle = done));
  }

  answer(yes: boolean): void {
    const settle = this.#settle;
    this.#settle = null;
    settle?.(yes);
  }
}
