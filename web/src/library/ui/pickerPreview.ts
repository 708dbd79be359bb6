// What the item picker's preview pane shows: nothing chosen yet, the none choice, an item
// while its text loads, or the item's text.
import { translate } from '../../core/i18n';

/** Only the start of a long text is shown. */
export const PREVIEW_LIMIT = 4000;

export type PreviewState =
  | { kind: 'nothing' }
  | { kind: 'none'; title: string }
  | { kind: 'loading'; title: string }
  | { kind: 'text'; title: string; text: string };

/** The pane's heading and text; `note` marks a text that stands in for the content. */
export function previewShown(p: PreviewState): { title: string | null; text: string | null; note: boolean } {
  switch (p.kind) {
    case 'nothing':
      return { title: null, text: translate('Click a script to see it here.'), note: true };
    case 'none':
      return { title: p.title, text: null, note: false };
    case 'loading':
      return { title: p.title, text: '…', note: true };
    case 'text':
      return p.text === ''
        ? { title: p.title, text: translate('This script is empty.'), note: true }
        : { title: p.title, text: p.text, note: false };
  }
}
