// The media page's tool tabs: which a file gets, in order, and what locks them.
import { translatable, translate } from '../../core/i18n';
import type { PageKind } from './facts';

export type ToolTab = 'cut' | 'speed' | 'sound' | 'picture' | 'captions' | 'chapters' | 'quality';

export interface TabFacts {
  kind: PageKind;
  /** A video edited sound-only has no picture. */
  hasPicture: boolean;
  canCut: boolean;
  /** Quality changes run FFmpeg, so only in the desktop app. */
  canConvert: boolean;
}

export interface TabInfo {
  id: ToolTab;
  label: string;
  tip: string | null;
}

const TIPS: Partial<Record<ToolTab, string>> = {
  speed: translatable('Speed up or slow down the recording'),
  sound: translatable('Loudness, noise, voice, bass, treble and pitch'),
  picture: translatable('Crop, turn, flip and adjust colors'),
  quality: translatable('Lower the size, quality or frame rate for a smaller file'),
};

const LABELS: Record<ToolTab, string> = {
  cut: translatable('Cut'),
  speed: translatable('Speed'),
  sound: translatable('Sound'),
  picture: translatable('Picture'),
  captions: translatable('Captions'),
  chapters: translatable('Chapters'),
  quality: translatable('Quality'),
};

export function toolTabs(f: TabFacts): TabInfo[] {
  if (f.kind !== 'video' && f.kind !== 'audio') return [];
  const picture = f.kind === 'video' && f.hasPicture;
  const ids: ToolTab[] = [];
  if (f.canCut) ids.push('cut', 'speed', 'sound', ...(picture ? (['picture'] as const) : []));
  ids.push('captions', 'chapters');
  if (picture && f.canConvert) ids.push('quality');
  return ids.map((id) => ({
    id,
    label: id === 'captions' && f.kind === 'audio' ? translate('Transcript') : translate(LABELS[id]),
    tip: TIPS[id] ? translate(TIPS[id]) : null,
  }));
}

export interface LockFacts {
  /** An editor open beside the player. */
  editing: 'captions' | 'chapters' | null;
  converting: boolean;
}

/** Why the tabs can't be switched now, or null. */
export function tabLock(f: LockFacts): string | null {
  if (f.editing) return translate("Save or cancel what's open first");
  if (f.converting) return translate('Wait for the quality changes to finish, or stop them');
  return null;
}
