// Where a share's uploads are stored: the user's own storage and the organisations that take
// them now, with the library's default place preselected.
import { translate } from '../../core/i18n';
import type { AccountRecord } from '../account.svelte';
import { sizeText } from '../orgs/orgTexts';

export interface StorePlace {
  /** null for the user's own storage. */
  orgId: string | null;
  label: string;
}

export function storePlaces(me: Pick<AccountRecord, 'orgs' | 'storage'> | null): StorePlace[] {
  const own = me?.storage;
  const free = own && own.limitBytes !== null ? Math.max(0, own.limitBytes - own.usedBytes) : null;
  const places: StorePlace[] = [{ orgId: null, label: free === null ? translate('Your storage') : translate('Your storage ({size} free)', [sizeText(free)]) }];
  for (const o of me?.orgs ?? []) {
    if (o.active !== true || o.role === 'viewer' || o.storage?.canUpload !== true || o.storage.full === true) continue;
    places.push({ orgId: o.id, label: translate('{name} storage', [o.name]) });
  }
  return places;
}

/** The library's default place ("" is the user's own) when it is offered, else the first. */
export function preselectedPlace(places: readonly StorePlace[], defaultSpace: string | null): string | null {
  const wanted = defaultSpace === '' ? null : defaultSpace;
  return (places.find((p) => defaultSpace !== null && p.orgId === wanted) ?? places[0])?.orgId ?? null;
}
