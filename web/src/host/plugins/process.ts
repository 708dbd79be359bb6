// The host's process plugin.
import { invoke } from '../index';

export function exit(code = 0): Promise<void> {
  return invoke<null>('plugin:process|exit', { code }).then(() => undefined);
}

/** Ends the application and starts it again once its state is saved. */
export function restart(): Promise<void> {
  return invoke<null>('plugin:process|restart').then(() => undefined);
}
