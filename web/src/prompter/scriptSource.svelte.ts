// Where the prompter screen gets its scripts: the library's "Scripts" folder by default.
import { library } from '../library/backend';
import { libraryStore } from '../library/store.svelte';

export interface ScriptSource {
  /** Raised by every change of the scripts; the screen lists and reads again. */
  readonly version: number;
  /** Every script's library path, newest first. */
  list(): Promise<string[]>;
  read(path: string): Promise<string>;
}

const isScriptFile = (path: string) => /\.(txt|md)$/i.test(path.slice(path.lastIndexOf('/') + 1)) && !/\/\.[^/]*$/.test(path);

export const libraryScripts: ScriptSource = {
  get version() {
    return libraryStore.version;
  },
  async list() {
    await libraryStore.ready();
    const found = await libraryStore.findFiles((e) => isScriptFile(e.path), 'Scripts');
    return found.map((e) => e.path);
  },
  read: (path) => library().readText(path),
};

/** Scripts held in memory: for a screen given its text directly (tests, replays, benchmarks). */
export function memoryScripts(files: Record<string, string>): ScriptSource & { set(path: string, text: string | null): void } {
  const state = $state({ version: 0, files: { ...files } });
  return {
    get version() {
      return state.version;
    },
    async list() {
      return Object.keys(state.files).reverse();
    },
    async read(path) {
      const text = state.files[path];
      if (text === undefined) throw new Error(`"${path}" isn't in the library.`);
      return text;
    },
    set(path, text) {
      if (text === null) delete state.files[path];
      else state.files[path] = text;
      state.version++;
    },
  };
}
