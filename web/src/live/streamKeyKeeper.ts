// Keeps stream keys in the system's credential store. Keys that can't go there stay in memory
// for this run, unless the user allowed plain copies in local storage.
import type { StreamDestination } from './destinations';

export interface KeyCommands {
  get(id: string): Promise<string | null>;
  set(id: string, key: string): Promise<void>;
  delete(id: string): Promise<void>;
}

/** The part of the keychain status the keeper reports to. */
export interface KeychainReport {
  readonly unavailable: boolean;
  readonly keepUnencrypted: boolean;
  worked(): void;
  failed(error: unknown): void;
  hold(): void;
  found(name: 'streamKeys'): void;
}

export interface LoadResult {
  /** Keys found, by destination id. */
  keys: Map<string, string>;
  /** A plain key moved into the store, or left behind by an unusable store: save again. */
  moved: boolean;
}

export class StreamKeyKeeper {
  #stored = new Set<string>();
  #pending = new Map<string, number>();
  #queue: Promise<unknown> = Promise.resolve();
  #firstLoad: Promise<unknown> | null = null;

  constructor(
    private readonly commands: KeyCommands,
    private readonly status: KeychainReport,
  ) {}

  #memoryOnly(): boolean {
    return this.status.unavailable && !this.status.keepUnencrypted;
  }

  hidden(id: string): boolean {
    return this.#stored.has(id) || (this.#pending.get(id) ?? 0) > 0 || this.#memoryOnly();
  }

  #run<T>(work: () => Promise<T>): Promise<T> {
    const next = this.#queue.then(work, work);
    this.#queue = next.catch(() => {});
    return next;
  }

  load(destinations: readonly StreamDestination[]): Promise<LoadResult> {
    const result = this.#run(async () => {
      const keys = new Map<string, string>();
      let moved = false;
      const plain = destinations.filter((d) => d.key !== '');
      if (!this.status.unavailable) {
        for (const d of destinations) {
          try {
            if (d.key !== '') {
              await this.commands.set(d.id, d.key);
              this.#stored.add(d.id);
              moved = true;
            } else {
              const key = await this.commands.get(d.id);
              if (typeof key === 'string') {
                this.#stored.add(d.id);
                if (key !== '') keys.set(d.id, key);
              }
            }
            this.status.worked();
          } catch (e) {
            this.status.failed(e);
            break;
          }
        }
      }
      if (this.#memoryOnly() && plain.some((d) => !this.#stored.has(d.id))) {
        this.status.found('streamKeys');
        moved = true;
      }
      return { keys, moved };
    });
    this.#firstLoad ??= result;
    return result;
  }

  put(id: string, key: string): Promise<void> {
    if (key !== '') this.#pending.set(id, (this.#pending.get(id) ?? 0) + 1);
    return this.#run(async () => {
      try {
        if (this.status.unavailable) {
          this.#stored.delete(id);
          if (key !== '' && this.#memoryOnly()) this.status.hold();
          return;
        }
        try {
          if (key !== '') {
            await this.commands.set(id, key);
            this.#stored.add(id);
          } else {
            await this.commands.delete(id);
            this.#stored.delete(id);
          }
          this.status.worked();
        } catch (e) {
          this.#stored.delete(id);
          this.status.failed(e);
          if (key !== '' && this.#memoryOnly()) this.status.hold();
        }
      } finally {
        if (key !== '') {
          const n = (this.#pending.get(id) ?? 1) - 1;
          if (n > 0) this.#pending.set(id, n);
          else this.#pending.delete(id);
        }
      }
    });
  }

  remove(id: string): Promise<void> {
    return this.#run(async () => {
      if (!this.status.unavailable) {
        try {
          await this.commands.delete(id);
        } catch (e) {
          this.status.failed(e);
        }
      }
      this.#stored.delete(id);
    });
  }

  /** Resolves when every queued task has finished. */
  settled(): Promise<void> {
    return this.#queue.then(() => {});
  }

  /** Resolves when the first load has finished (at once when there was none). */
  loaded(): Promise<void> {
    return (this.#firstLoad ?? Promise.resolve()).then(
      () => {},
      () => {},
    );
  }
}

/** A keeper for pages without a credential store: keys stay in "streaming". */
export const noKeeper = {
  hidden: () => false,
  load: async (): Promise<LoadResult> => ({ keys: new Map(), moved: false }),
  put: async () => {},
  remove: async () => {},
  settled: async () => {},
  loaded: async () => {},
};
export type Keeper = Pick<StreamKeyKeeper, 'hidden' | 'load' | 'put' | 'remove' | 'settled' | 'loaded'>;
