// The header's words: the save state and the undo shortcuts as the platform writes them.

export type SaveState = 'saved' | 'saving' | 'failed';

/** "Not saved" after a failed save, or for a changed project with nowhere to go. */
export function saveState(s: { saving: boolean; saveFailed: boolean; dirty: boolean; path: string | null }): SaveState {
  if (s.saveFailed || (s.dirty && !s.path)) return 'failed';
  return s.saving || s.dirty ? 'saving' : 'saved';
}

export const isApple = (platform: string): boolean => /Mac|iPhone|iPad|iPod/.test(platform);

/** "Ctrl+Z" / "Ctrl+Shift+Z", or "⌘Z" / "⇧⌘Z" on Apple platforms. */
export function shortcut(redo: boolean, platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): string {
  if (isApple(platform)) return redo ? '⇧⌘Z' : '⌘Z';
  return redo ? 'Ctrl+Shift+Z' : 'Ctrl+Z';
}
