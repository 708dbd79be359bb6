// The take finish screen's questions, as dialogs that answer which button was pressed (null
// when the dialog was closed another way).
import '@shoelace-style/shoelace/dist/components/dialog/dialog.js';
import '@shoelace-style/shoelace/dist/components/button/button.js';
import { translate } from '../../core/i18n';

export interface Choice<T extends string> {
  id: T;
  label: string;
  variant?: 'primary' | 'danger' | 'default';
}

/** `within` places the dialog inside a modal one, which would otherwise keep it out of reach. */
export function askChoice<T extends string>(label: string, text: string, choices: readonly Choice<T>[], testId: string, within: HTMLElement = document.body): Promise<T | null> {
  return new Promise((resolve) => {
    const dialog = document.createElement('sl-dialog') as HTMLElement & { label: string; show(): Promise<void>; hide(): Promise<void> };
    dialog.label = label;
    dialog.setAttribute('data-testid', testId);
    const p = document.createElement('p');
    p.textContent = text;
    dialog.append(p);
    let answer: T | null = null;
    choices.forEach((c, i) => {
      const b = document.createElement('sl-button');
      b.setAttribute('slot', 'footer');
      b.setAttribute('variant', c.variant ?? 'default');
      if (i > 0) b.style.marginInlineStart = '0.5rem';
      b.textContent = c.label;
      b.addEventListener('click', () => {
        answer = c.id;
        void dialog.hide();
      });
      dialog.append(b);
    });
    dialog.addEventListener('sl-after-hide', (e) => {
      if (e.target !== dialog) return;
      dialog.remove();
      resolve(answer);
    });
    within.append(dialog);
    void dialog.show();
  });
}

export const askDiscard = () =>
  askChoice(
    translate('Discard this recording?'),
    translate('The screen and camera recordings go to the trash.'),
    [
      { id: 'cancel', label: translate('Cancel') },
      { id: 'discard', label: translate('Discard'), variant: 'danger' },
    ],
    'discard-take-dialog',
  ).then((a) => a === 'discard');

export type LeaveAnswer = 'discard' | 'separate' | 'combined';

export const askSaveFirst = (combine: boolean) =>
  askChoice<LeaveAnswer>(
    translate('Save this recording first?'),
    combine
      ? translate("This recording isn't saved yet. Save it as one video with the layout you picked, keep the screen and camera as two files, or discard them?")
      : translate("This recording isn't saved yet. Keep the screen and camera as two files, or discard them?"),
    [
      { id: 'discard', label: translate('Discard'), variant: 'danger' },
      { id: 'separate', label: translate('Keep two files') },
      ...(combine ? [{ id: 'combined' as const, label: translate('Save as one video'), variant: 'primary' as const }] : []),
    ],
    'save-take-first-dialog',
  );
