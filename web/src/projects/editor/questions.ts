// Question kinds and types: switching keeps what the viewer reads.
import { translate } from '../../core/i18n';
import { newId } from '../own';
import type { Interaction } from '../types';

type MC = Extract<Interaction, { kind: 'multiple-choice' }>;
export type QuestionType = 'path' | 'quiz' | 'poll';

export function questionType(m: Pick<MC, 'scored' | 'multiple'>): QuestionType {
  if (m.scored) return 'quiz';
  return m.multiple ? 'poll' : 'path';
}

/** A multiple-choice question of another type; a quiz gets a right answer when it has none. */
export function withType(m: MC, t: QuestionType): MC {
  if (t === 'quiz') {
    const hasRight = m.choices.some((c) => c.correct === true);
    return { ...m, scored: true, multiple: false, choices: m.choices.map((c, n) => (hasRight ? c : { ...c, correct: n === 0 })) };
  }
  return { ...m, scored: false, multiple: t === 'poll', choices: m.choices.map(({ correct: _c, ...c }) => c) };
}

function textOf(i: Interaction): string {
  const r = i as Record<string, unknown>;
  return typeof r.question === 'string' ? r.question : typeof r.text === 'string' ? r.text : '';
}

/** The question as another kind, with the same text. */
export function switchKind(i: Interaction, kind: string): Interaction {
  if (kind === i.kind) return i;
  const text = textOf(i);
  if (kind === 'multiple-choice')
    return { kind, question: text, choices: [{ id: newId(), text: '', correct: true }, { id: newId(), text: '' }], multiple: false, scored: true };
  if (kind === 'fill-blank') return { kind, text, blanks: [] };
  return { kind: 'prompt', text, button: translate('Continue') };
}

/** Copies without members set to undefined, so a cleared setting leaves the file. */
export function withoutUndefined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}
