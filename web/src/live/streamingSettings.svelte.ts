// Everything set up for live streaming, kept as JSON in local storage under "streaming".
// Stream keys go to the credential store through the keeper and are left out of the JSON
// while it holds them.
import { presetOf, type PresetId, type StreamDestination } from './destinations';
import type { Keeper } from './streamKeyKeeper';

export const STREAMING_KEY = 'streaming';

export type Quality = '1080p' | '720p';
export type Route = 'device' | 'quorvel';
export type ChatMode = 'off' | 'signed-in' | 'anyone';
export type WatchAccess = 'anyone' | 'signed-in' | 'org' | 'invited';

export interface StreamingData {
  destinations: StreamDestination[];
  chosen: string[];
  quality: Quality;
  route: Route;
  delayMinutes: number;
  watchPage: boolean;
  chatMode: ChatMode;
  watchRewind: boolean;
  watchAccess: WatchAccess;
  watchOrgId: string | null;
  watchInvites: string;
  watchCode: string;
}

export const DELAYS = [0, 5, 15, 30, 60] as const;

export const QUALITIES: Record<Quality, { width: number; height: number; kbps: number }> = {
  '720p': { width: 1280, height: 720, kbps: 3000 },
  '1080p': { width: 1920, height: 1080, kbps: 4500 },
};
export const LIVE_FPS = 30;

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(v as T) ? (v as T) : fallback;

function readDestination(v: unknown): StreamDestination | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string') return null;
  const preset = typeof o.preset === 'string' ? presetOf(o.preset) : undefined;
  if (!preset) return null;
  return {
    id: o.id,
    preset: preset.id as PresetId,
    name: text(o.name) || preset.name,
    server: text(o.server),
    key: text(o.key),
    checked: Array.isArray(o.checked) ? o.checked.filter((c): c is string => typeof c === 'string') : [],
  };
}

/** Reads stored settings by the rules of each member; anything unreadable gives the default. */
export function readStreaming(raw: string | null, inDesktopHost: boolean): StreamingData {
  let o: Record<string, unknown> = {};
  try {
    const parsed = raw === null ? {} : JSON.parse(raw);
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) o = parsed;
  } catch {
    /* unreadable: defaults */
  }
  const destinations = (Array.isArray(o.destinations) ? o.destinations : []).map(readDestination).filter((d) => d !== null);
  const ids = new Set(destinations.map((d) => d.id));
  const route: Route = o.route === 'quorvel' ? 'quorvel' : 'device';
  return {
    destinations,
    chosen: Array.isArray(o.chosen) ? o.chosen.filter((c): c is string => typeof c === 'string' && ids.has(c)) : [],
    quality: oneOf(o.quality, ['1080p', '720p'], '1080p'),
    route,
    delayMinutes: (DELAYS as readonly unknown[]).includes(o.delayMinutes) ? (o.delayMinutes as number) : 0,
    watchPage: o.watchPage === true && (route === 'quorvel' || !inDesktopHost),
    chatMode: oneOf(o.chatMode, ['off', 'signed-in', 'anyone'], 'anyone'),
    watchRewind: o.watchRewind === true,
    watchAccess: oneOf(o.watchAccess, ['anyone', 'signed-in', 'org', 'invited'], 'anyone'),
    watchOrgId: typeof o.watchOrgId === 'string' ? o.watchOrgId : null,
    watchInvites: text(o.watchInvites),
    watchCode: text(o.watchCode),
  };
}

export interface SettingsEnv {
  storage: () => Storage | undefined;
  inDesktopHost: boolean;
  keeper: Keeper;
}

export class StreamingSettings {
  data = $state<StreamingData>(readStreaming(null, false));

  constructor(private readonly env: SettingsEnv) {
    this.data = readStreaming(this.#raw(), env.inDesktopHost);
    void this.#load();
  }

  #raw(): string | null {
    try {
      return this.env.storage()?.getItem(STREAMING_KEY) ?? null;
    } catch {
      return null;
    }
  }

  async #load(): Promise<void> {
    const read = this.data.destinations.map((d) => ({ ...d }));
    const { keys, moved } = await this.env.keeper.load(read);
    if (keys.size > 0) {
      this.data.destinations = this.data.destinations.map((d) => (d.key === '' && keys.has(d.id) ? { ...d, key: keys.get(d.id)! } : d));
    }
    if (moved) this.save();
  }

  /** Writes the settings; keys the keeper holds are left out. A refused write is ignored. */
  save(): void {
    const out = {
      ...$state.snapshot(this.data),
      destinations: this.data.destinations.map((d) => {
        const { key, ...rest } = $state.snapshot(d);
        return this.env.keeper.hidden(d.id) ? rest : { ...rest, key };
      }),
    };
    try {
      this.env.storage()?.setItem(STREAMING_KEY, JSON.stringify(out));
    } catch {
      /* refused */
    }
  }

  /** Another window changed "streaming": take its settings and load their keys again. */
  storageChanged(): void {
    this.data = readStreaming(this.#raw(), this.env.inDesktopHost);
    void this.#load();
  }

  get destinations(): StreamDestination[] {
    return this.data.destinations;
  }

  async saveDestination(d: StreamDestination): Promise<void> {
    const at = this.data.destinations.findIndex((x) => x.id === d.id);
    const copy = { ...d, checked: [...d.checked] };
    if (at >= 0) this.data.destinations[at] = copy;
    else this.data.destinations.push(copy);
    const done = this.env.keeper.put(d.id, d.key.trim() === '' ? '' : d.key);
    this.save();
    await done;
    this.save();
  }

  removeDestination(id: string): Promise<void> {
    this.data.destinations = this.data.destinations.filter((d) => d.id !== id);
    this.data.chosen = this.data.chosen.filter((c) => c !== id);
    this.save();
    return this.env.keeper.remove(id);
  }

  chooseDestinations(ids: readonly string[]): void {
    const known = new Set(this.data.destinations.map((d) => d.id));
    this.data.chosen = ids.filter((id) => known.has(id));
    this.save();
  }

  setQuality(q: Quality): void {
    this.data.quality = q;
    this.save();
  }
  setWatchPage(on: boolean, chatMode?: ChatMode): void {
    this.data.watchPage = on;
    if (chatMode) this.data.chatMode = chatMode;
    this.save();
  }
  setChatMode(mode: ChatMode): void {
    this.data.chatMode = mode;
    this.save();
  }
  setWatchRewind(on: boolean): void {
    this.data.watchRewind = on;
    this.save();
  }
  setWatchAccess(p: Partial<Pick<StreamingData, 'watchAccess' | 'watchOrgId' | 'watchInvites' | 'watchCode'>>): void {
    Object.assign(this.data, p);
    this.save();
  }
  setRoute(route: Route, delayMinutes?: number): void {
    this.data.route = route;
    if (delayMinutes !== undefined && (DELAYS as readonly number[]).includes(delayMinutes)) this.data.delayMinutes = delayMinutes;
    this.save();
  }

  chosenDestinations(): StreamDestination[] {
    const chosen = new Set(this.data.chosen);
    return this.data.destinations.filter((d) => chosen.has(d.id));
  }

  /** The destinations with the stored key filled in where they have none. */
  async withStreamKeys(destinations: readonly StreamDestination[]): Promise<StreamDestination[]> {
    await this.env.keeper.loaded();
    return destinations.map((d) => {
      if (d.key !== '') return d;
      const stored = this.data.destinations.find((x) => x.id === d.id);
      return stored && stored.key !== '' ? { ...d, key: stored.key } : d;
    });
  }

  routeInUse(): Route {
    return this.env.inDesktopHost && !this.data.watchPage ? this.data.route : 'quorvel';
  }
}
