// The host's dialog plugin: file choosers and message boxes. Picked paths join the
// file-system scope.
import { invoke } from '../index';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** null when cancelled; a list with `multiple`. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: 'Ok' | 'OkCancel' | 'YesNo';
}

export function message(text: string, options: MessageOptions = {}): Promise<'Ok' | 'Cancel' | 'Yes' | 'No'> {
  return invoke('plugin:dialog|message', { message: text, ...options });
}
