// The clean-up dialog's rules and texts for share links (the Account tab and the card share them).
import { translate } from '../../../core/i18n';
import { cleanUpLinks, linkStore, type CleanUpRule } from '../linkStore.svelte';
import { mediumDate } from '../viewerIo';

const views = (n = 0) => (n === 1 ? translate('1 view') : translate('{n} views', [n]));

const rows = (rule: 'unwatched' | 'old' | 'removed') => () =>
  cleanUpLinks(linkStore.all, rule).map((l) => ({
    id: l.token,
    name: l.title || translate('Untitled'),
    meta: l.lastViewedAt
      ? translate('Made {date} · {views} · last watched {last}', [mediumDate(l.createdAt), views(l.views), mediumDate(l.lastViewedAt)])
      : translate('Made {date} · never watched', [mediumDate(l.createdAt)]),
  }));

export const cleanUpRules = (): CleanUpRule[] => [
  { value: 'unwatched', label: translate('Not watched in 90 days'), items: rows('unwatched') },
  { value: 'old', label: translate('Made over a year ago'), items: rows('old') },
  { value: 'removed', label: translate('Taken down'), items: rows('removed') },
];

export const cleanUpTexts = () => ({
  label: translate('Clean up share links'),
  note: translate("Turned-off links stop playing for anyone who has them. This can't be undone."),
  empty: translate('No links match.'),
  action: (n: number) => (n === 1 ? translate('Turn off 1 link') : translate('Turn off {n} links', [n])),
  progress: (done: number, total: number) => translate('Turned off {done} of {total}…', [done, total]),
});
