// The host's path plugin: the application's folders as absolute paths.
import { invoke } from '../index';

export type Directory = 'appData' | 'appLocalData' | 'appConfig' | 'appCache' | 'home' | 'temp';

export function resolveDirectory(directory: Directory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}
