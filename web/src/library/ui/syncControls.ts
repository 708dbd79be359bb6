// What the library browser shows of the sync: row badges, the sync entries of the menus, the
// filter's tooltip, the cloud choices of the sync dialog and the trouble dialog's texts.
import { translatable, translate } from '../../core/i18n';
import type { LibraryGroup } from '../tree';
import { filterTree } from '../tree';
import type { FilterShow, SyncBlocked, SyncCloud, SyncStatus, SyncTrouble, TroubleCause, UploadsOff } from '../sync.svelte';

export interface Badge {
  icon: string;
  label: string;
  /** Shown beside the icon while uploading or downloading. */
  percent: string | null;
}

const BADGES: Record<Exclude<SyncStatus['kind'], 'local' | 'problem'>, { icon: string; one: string; named: string }> = {
  waiting: { icon: 'cloud-arrow-up', one: translatable('Waiting to sync'), named: translatable('Waiting to sync to {name}') },
  uploading: { icon: 'cloud-arrow-up', one: translatable('Syncing'), named: translatable('Syncing to {name}') },
  synced: { icon: 'cloud-check', one: translatable('Synced'), named: translatable('Synced to {name}') },
  cloud: { icon: 'cloud', one: translatable('In the cloud. Downloads when you open it.'), named: translatable('In {name}. Downloads when you open it.') },
  downloading: { icon: 'cloud-arrow-down', one: translatable('Downloading'), named: translatable('Downloading from {name}') },
};

/**
 * The badge of a row, none for a local one. `cloud` is the row's cloud space; the label names
 * it only when the user has more than one cloud.
 */
export function badgeOf(status: SyncStatus, cloud: string | null, clouds: readonly SyncCloud[]): Badge | null {
  if (status.kind === 'local') return null;
  if (status.kind === 'problem') return { icon: 'cloud-slash', label: status.message, percent: null };
  const row = BADGES[status.kind];
  const named = clouds.length > 1 && cloud !== null;
  const name = clouds.find((c) => c.space === cloud)?.name ?? translate('the cloud');
  const label = named ? translate(row.named, [name]) : translate(row.one);
  const percent = status.kind === 'uploading' || status.kind === 'downloading' ? `${Math.round(status.progress * 100)}%` : null;
  return { icon: row.icon, label, percent };
}

export type SyncEntryId = 'agree' | 'sharing-off' | 'sign-in' | 'confirm-email' | 'sync' | 'move-cloud' | 'keep-local' | 'download';

export interface SyncEntry {
  id: SyncEntryId;
  label: string;
  icon: string;
  disabled?: boolean;
}

export interface SyncView {
  blocked: SyncBlocked | null;
  uploadsOff: UploadsOff | null;
  clouds: readonly SyncCloud[];
}

function blockedEntry(blocked: SyncBlocked): SyncEntry[] {
  if (blocked === 'signed out') return [{ id: 'sign-in', label: translate('Sign in to sync'), icon: 'cloud-arrow-up' }];
  if (blocked === 'unconfirmed') return [{ id: 'confirm-email', label: translate('Confirm your email to sync'), icon: 'cloud-arrow-up' }];
  return [];
}

function pausedEntry(off: UploadsOff): SyncEntry {
  return off === 'sharing off'
    ? { id: 'sharing-off', label: translate('Your organization has turned off sharing from Quorvel.'), icon: 'cloud-arrow-up', disabled: true }
    : { id: 'agree', label: translate('Agree to the acceptable use policy to upload new files'), icon: 'cloud-arrow-up' };
}

const KEEP_LOCAL_ICON = 'pc-display';

/** The sync entries of a folder's menu. */
export function folderSyncEntries(sync: SyncView): SyncEntry[] {
  if (sync.blocked) return blockedEntry(sync.blocked);
  return [
    sync.uploadsOff ? pausedEntry(sync.uploadsOff) : { id: 'sync', label: translate('Sync everything in it…'), icon: 'cloud-arrow-up' },
    { id: 'keep-local', label: translate('Keep it all local'), icon: KEEP_LOCAL_ICON },
  ];
}

/** The sync entries of an item's menu; an item only in the cloud offers its download alone. */
export function itemSyncEntries(sync: SyncView, status: SyncStatus, cloud: string | null): SyncEntry[] {
  if (sync.blocked) return blockedEntry(sync.blocked);
  if (status.kind === 'cloud') return [{ id: 'download', label: translate('Download'), icon: 'cloud-arrow-down' }];
  if (status.kind === 'local' || status.kind === 'problem') {
    return [sync.uploadsOff ? pausedEntry(sync.uploadsOff) : { id: 'sync', label: translate('Sync now…'), icon: 'cloud-arrow-up' }];
  }
  const entries: SyncEntry[] = [];
  if (cloud !== null && sync.clouds.length > 1 && !sync.uploadsOff) {
    entries.push({ id: 'move-cloud', label: translate('Move to another cloud…'), icon: 'cloud-arrow-up' });
  }
  entries.push({ id: 'keep-local', label: translate('Keep local'), icon: KEEP_LOCAL_ICON });
  return entries;
}

/** The entries of the bulk bar's "Sync" menu. */
export function bulkSyncEntries(sync: SyncView): SyncEntry[] {
  if (sync.blocked) return blockedEntry(sync.blocked);
  return [
    sync.uploadsOff ? pausedEntry(sync.uploadsOff) : { id: 'sync', label: translate('Sync…'), icon: 'cloud-arrow-up' },
    { id: 'keep-local', label: translate('Keep local'), icon: KEEP_LOCAL_ICON },
  ];
}

// --- Filter ---

/** The filter button's tooltip. `shownNames` are the names of the clouds not hidden. */
export function filterLabel(show: FilterShow, narrowed: boolean, shownNames: readonly string[]): string {
  const names = narrowed && shownNames.length > 0 ? shownNames.join(', ') : null;
  if (show === 'local') return translate('Show: {what}', [translate('Local only')]);
  if (show === 'cloud') return translate('Show: {what}', [names ?? translate('everything in the cloud')]);
  if (!narrowed) return translate('Show: everything');
  return names ? translate('Show: local files and {names}', [names]) : translate('Show: local files');
}

/** The tree as the filter shows it: items whose cloud it hides leave, and so do emptied folders. */
export function filterSectionTree<T extends { path: string; kind?: string }>(
  tree: LibraryGroup<T>,
  cloudOfItem: (item: T) => string | null,
  shows: (space: string | null) => boolean,
): LibraryGroup<T> {
  return filterTree(tree, (item) => (shows(cloudOfItem(item)) ? item : null));
}

// --- Sync dialog ---

export interface CloudChoice extends SyncCloud {
  disabled: boolean;
}

/** The user's clouds less the one being moved from; one that can't take files is disabled. */
export function syncChoices(clouds: readonly SyncCloud[], movingFrom: string | null): CloudChoice[] {
  return clouds.filter((c) => movingFrom === null || c.space !== movingFrom).map((c) => ({ ...c, disabled: !!c.why }));
}

/** The cloud chosen when the dialog opens. */
export function preselectCloud(choices: readonly CloudChoice[], own: string | null, defaultSpace: string | null): string | null {
  const ok = (space: string | null) => space !== null && choices.some((c) => c.space === space && !c.disabled);
  if (ok(own)) return own;
  if (ok(defaultSpace)) return defaultSpace;
  return choices.find((c) => !c.disabled)?.space ?? null;
}

/**
 * The keep-local question around {what}, which shows in bold between the two parts. One
 * copy only for a single item: a folder's files are several, whatever its description says.
 */
export function keepLocalText(what: string, singleItem: boolean): { before: string; after: string } {
  const text = singleItem
    ? translate(
        "Keep {what} on this device only? The copy in the cloud will be deleted to free up storage. Your other devices keep anything they've already downloaded.",
        [MARK],
      )
    : translate(
        "Keep {what} on this device only? The copies in the cloud will be deleted to free up storage. Your other devices keep anything they've already downloaded.",
        [MARK],
      );
  const at = text.indexOf(MARK);
  return { before: text.slice(0, at), after: text.slice(at + MARK.length) };
}
const MARK = '\u0000';

// --- Trouble ---

export type TroubleAction = 'retry' | 'sign in' | null;

const TROUBLES: Record<TroubleCause, { title: string; text: string; action: TroubleAction }> = {
  offline: {
    title: translatable("You're offline"),
    text: translatable('Your files wait here and sync when this device is back online. Nothing is lost.'),
    action: 'retry',
  },
  storage: {
    title: translatable("Quorvel's storage can't be reached"),
    text: translatable("Quorvel's cloud answered, but this device couldn't upload the files to storage. A firewall, VPN or network filter may be blocking the upload, or storage was briefly down. Your files wait here, and Quorvel will try again on its own."),
    action: 'retry',
  },
  signed_out: {
    title: translatable('Sign in again to sync'),
    text: translatable("You've been signed out of Quorvel's cloud. Sign in again to sync the files that are waiting."),
    action: 'sign in',
  },
  unavailable: {
    title: translatable("This cloud doesn't sync"),
    text: translatable("The Quorvel cloud this app is connected to can't keep synced files. Your files stay on this device."),
    action: null,
  },
  other: {
    title: translatable('Sync stopped'),
    text: translatable('Syncing stopped with an error: {detail}. Your files wait here, and Quorvel will try again on its own.'),
    action: 'retry',
  },
};

export interface TroubleView {
  title: string;
  text: string;
  details: string | null;
  action: TroubleAction;
}

/** What the trouble dialog shows: the current trouble, or the message it was opened with. */
export function troubleView(trouble: SyncTrouble | null, message: string): TroubleView {
  if (!trouble) return { title: translate("Couldn't sync"), text: message, details: null, action: null };
  const t = TROUBLES[trouble.cause] ?? TROUBLES.other;
  const cause = TROUBLES[trouble.cause] ? trouble.cause : 'other';
  return {
    title: translate(t.title),
    text: translate(t.text, [trouble.detail]),
    details: trouble.detail && cause !== 'other' ? translate('Details: {detail}.', [trouble.detail]) : null,
    action: t.action,
  };
}

export const TROUBLE_SEEN_KEY = 'sync.trouble-seen';

export function readTroubleSeen(text: string | null | undefined): string[] {
  try {
    const v = text ? (JSON.parse(text) as unknown) : [];
    return Array.isArray(v) ? v.filter((c): c is string => typeof c === 'string') : [];
  } catch {
    return [];
  }
}

/** Answers whether the dialog should open by itself for this trouble, and records it as seen. */
export function firstTimeTrouble(trouble: SyncTrouble | null, store: Pick<Storage, 'getItem' | 'setItem'> | undefined): boolean {
  if (!trouble) return false;
  let seen: string[] = [];
  try {
    seen = readTroubleSeen(store?.getItem(TROUBLE_SEEN_KEY));
  } catch {
    /* unreadable storage: treat as nothing seen */
  }
  if (seen.includes(trouble.cause)) return false;
  try {
    store?.setItem(TROUBLE_SEEN_KEY, JSON.stringify([...seen, trouble.cause]));
  } catch {
    /* storage failures are ignored */
  }
  return true;
}
