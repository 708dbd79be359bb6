// The Create view's side pane: its stored layout ("library.sidebar"), when it counts as narrow,
// where the divider goes, and content other views lend it.
import type { Component } from 'svelte';
import { isNarrower } from '../../core/settings.svelte';
import { SIDEBAR_KEY, readSidebar, type SidebarLayout } from '../../library/ui/browserModel';

export const NARROW_BELOW = 768;
export const DEFAULT_POSITION = 28;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function load(): SidebarLayout {
  try {
    return readSidebar(storage()?.getItem(SIDEBAR_KEY));
  } catch {
    return readSidebar(null);
  }
}

export const sidebar = $state<SidebarLayout>(load());

/** Merges fields into the stored layout, sanitised; a storage failure is ignored. */
export function updateSidebar(patch: Partial<SidebarLayout>): void {
  const next = readSidebar(JSON.stringify({ ...sidebar, ...patch }));
  sidebar.width = next.width;
  sidebar.hidden = next.hidden;
  try {
    storage()?.setItem(SIDEBAR_KEY, JSON.stringify(next));
  } catch {
    /* kept for this page only */
  }
}

/** Narrow: the window's width over the text scale is below 768. */
export const isNarrowWidth = (width: number): boolean => isNarrower(width, NARROW_BELOW);

/** The divider's position in percent: the stored width over the container's, else 28 %. */
export function dividerPosition(width: number | null, containerWidth: number): number {
  if (width === null || !(containerWidth > 0)) return DEFAULT_POSITION;
  return Math.min(100, (width / containerWidth) * 100);
}

/** The width to store after the user moved the divider, or null when nothing is to be stored. */
export function movedWidth(from: number, to: number, containerWidth: number): number | null {
  if (!(containerWidth > 0) || Math.abs(to - from) < 0.01) return null;
  return Math.round((to * containerWidth) / 100);
}

export interface LentContent {
  component: Component<Record<string, unknown>>;
  props?: Record<string, unknown>;
}

export const sidePane = $state<{ content: LentContent | null; covered: boolean }>({ content: null, covered: false });

/** Lends the side pane; the latest content wins and its release clears only itself. */
export function lendSidePane(content: LentContent): () => void {
  sidePane.content = content;
  return () => {
    if (sidePane.content === content) sidePane.content = null;
  };
}

/** Whether lent content has room: not narrow, no prompter in the pane, nothing covering. */
export const hasRoom = (narrow: boolean, prompter: boolean): boolean => !narrow && !prompter && !sidePane.covered;
