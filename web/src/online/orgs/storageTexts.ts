// The Storage tab's counted sentences: deleting files and share links.
import { translate } from '../../core/i18n';
import type { DeleteResult } from './orgApi';
import { numberText, sizeText } from './orgTexts';

export function deleteQuestion(n: number, bytes: number): string {
  return n === 1
    ? translate("Delete {n} file ({size}) from the organization's storage? This can't be undone.", [numberText(n), sizeText(bytes)])
    : translate("Delete {n} files ({size}) from the organization's storage? This can't be undone.", [numberText(n), sizeText(bytes)]);
}

export function linkedChoice(n: number): string {
  return n === 1
    ? translate('Also delete the file that a share link uses (its viewers will find it missing)')
    : translate('Also delete the {n} files that share links use (their viewers will find them missing)', [numberText(n)]);
}

/** What a deletion did: the sums of every call. */
export function deletedText(d: DeleteResult): string {
  const head =
    d.deleted === 1
      ? translate('Deleted {n} file, freeing {size}.', [numberText(d.deleted), sizeText(d.freedBytes)])
      : translate('Deleted {n} files, freeing {size}.', [numberText(d.deleted), sizeText(d.freedBytes)]);
  if (d.kept === 0) return head;
  const kept = d.kept === 1 ? translate('Kept {n} file that a share link uses.', [numberText(d.kept)]) : translate('Kept {n} files that share links use.', [numberText(d.kept)]);
  return `${head} ${kept}`;
}

export function linkDeleteQuestion(title: string, answers: number): string {
  if (answers === 0) return translate("Delete {title}? The link stops working for viewers, but its files stay. This can't be undone.", [title || translate('this link')]);
  return answers === 1
    ? translate("Delete {title} and its {n} answer? The link stops working for viewers, but its files stay. This can't be undone.", [title, numberText(answers)])
    : translate("Delete {title} and its {n} answers? The link stops working for viewers, but its files stay. This can't be undone.", [title, numberText(answers)]);
}

export function linkStateText(l: { removedAt: number | null; revokedAt: number | null }): string {
  return l.removedAt ? translate('taken down') : l.revokedAt ? translate('off') : translate('on');
}
