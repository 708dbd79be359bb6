// The host's opener plugin: http, https, mailto and tel addresses with the system's
// handler; files shown in the file manager.
import { invoke } from '../index';

export function openUrl(url: string): Promise<void> {
  return invoke<null>('plugin:opener|open_url', { url }).then(() => undefined);
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<null>('plugin:opener|reveal_item_in_dir', { path }).then(() => undefined);
}
