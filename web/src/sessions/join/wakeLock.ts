// Keeps the screen on while a role is in use, noting what the system does with the lock.
import type { ConnectionLog } from '../connectionLog';

interface Sentinel extends EventTarget {
  release(): Promise<void>;
}

export function keepScreenOn(log: ConnectionLog): { start(): void; stop(): void; held(): boolean | null } {
  let wanted = false;
  let sentinel: Sentinel | null = null;
  let asking = false;
  let last = '';
  let held: boolean | null = null;
  const note = (text: string) => {
    if (text === last) return;
    last = text;
    log.note(text);
  };
  const lock = (navigator as Navigator & { wakeLock?: { request(type: 'screen'): Promise<Sentinel> } }).wakeLock;

  async function request(): Promise<void> {
    if (!wanted || asking || sentinel) return;
    if (!lock) {
      held = false;
      note('screen: can\'t be kept on (No wake lock here.)');
      return;
    }
    asking = true;
    try {
      const s = await lock.request('screen');
      sentinel = s;
      held = true;
      note('screen: kept on (wake lock)');
      s.addEventListener('release', () => {
        if (sentinel !== s) return;
        sentinel = null;
        held = false;
        note('screen: the system let go of keeping it on');
        if (wanted && document.visibilityState === 'visible') void request();
      });
    } catch (err) {
      held = false;
      note(`screen: can't be kept on (${err instanceof Error && err.message ? err.message : 'refused'})`);
    } finally {
      asking = false;
    }
  }
  const visible = () => {
    if (document.visibilityState === 'visible') void request();
  };
  const press = () => {
    if (!sentinel) void request();
  };
  return {
    start() {
      if (wanted) return;
      wanted = true;
      document.addEventListener('visibilitychange', visible);
      document.addEventListener('pointerdown', press);
      void request();
    },
    stop() {
      wanted = false;
      document.removeEventListener('visibilitychange', visible);
      document.removeEventListener('pointerdown', press);
      const s = sentinel;
      sentinel = null;
      void s?.release().catch(() => {});
    },
    held: () => held,
  };
}
