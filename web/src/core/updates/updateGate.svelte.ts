// The version gate: the web service answers 426 to a version it no longer serves. The
// refusal is remembered (for this version only) until the service answers anything else.
import { appVersion } from './version';

export const updateRequiredKey = 'cloud.updateRequired';

export interface UpdateRequired {
  /** The application version that was refused. */
  version: string;
  minVersion: string | null;
  updateUrl: string | null;
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

// The address is opened with the system's default handler: only web addresses qualify.
function webAddress(v: unknown): string | null {
  const s = text(v);
  if (s === null) return null;
  try {
    const u = new URL(s);
    return u.protocol === 'https:' || u.protocol === 'http:' ? s : null;
  } catch {
    return null;
  }
}

/** The record a 426 answer's JSON body (or nothing) makes. */
export function refusalRecord(body: unknown, version = appVersion): UpdateRequired {
  const b = (typeof body === 'object' && body !== null ? body : {}) as Record<string, unknown>;
  return { version, minVersion: text(b.minVersion), updateUrl: webAddress(b.updateUrl) };
}

/** The stored record when it was written for `version`; anything else is no record. */
export function storedRefusal(stored: string | null, version = appVersion): UpdateRequired | null {
  if (stored === null) return null;
  try {
    const value = JSON.parse(stored) as Record<string, unknown> | null;
    if (typeof value !== 'object' || value === null || value.version !== version) return null;
    return { version, minVersion: text(value.minVersion), updateUrl: webAddress(value.updateUrl) };
  } catch {
    return null;
  }
}

function readStored(): UpdateRequired | null {
  try {
    return storedRefusal(storage()?.getItem(updateRequiredKey) ?? null);
  } catch {
    return null;
  }
}

let current: UpdateRequired | null = $state(readStored());

export const updateGate = {
  get current(): UpdateRequired | null {
    return current;
  },
  get locked(): boolean {
    return current !== null;
  },
  /** Records a refusal from the body of a 426 answer. */
  lock(body?: unknown): void {
    current = refusalRecord(body);
    try {
      storage()?.setItem(updateRequiredKey, JSON.stringify(current));
    } catch {
      // The gate holds for this page only.
    }
  },
  unlock(): void {
    if (current === null) return;
    current = null;
    try {
      storage()?.removeItem(updateRequiredKey);
    } catch {
      // Ignored: the next load of a stale record is for this version only until a later answer.
    }
  },
  /** Reads the stored record again (tests; a fresh page does this at load). */
  reload(): void {
    current = readStored();
  },
};

/**
 * Every answer of the web service passes here before its status is looked at: 204 leaves the
 * gate as it is, 426 locks it, anything else unlocks it.
 */
export function passAnswer(status: number, body: unknown): void {
  if (status === 204) return;
  if (status === 426) updateGate.lock(body);
  else updateGate.unlock();
}
