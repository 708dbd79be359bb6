// The prompter's shared pieces, for the other areas and for scripts beside the bundle.
import { provideSettingsParts, type PrompterPanel } from '../core/settingsDialog/parts';
import PrompterSettingsPanel from './PrompterSettingsPanel.svelte';

export { openPrompterWindow, closePrompterWindow, findPrompterWindow, parseFullscreenQuery } from './window';
export { prompterSettings, updatePrompterSettings } from './prompterSettings.svelte';
export { readingHooks } from './readingHooks';
export { setRecognizerFactory } from '../speech/store.svelte';
export { PrompterSettingsPanel };

export function providePrompterSettingsPanel(): void {
  provideSettingsParts({ prompterPanel: PrompterSettingsPanel as unknown as PrompterPanel });
}

import { mount, unmount } from 'svelte';
import PrompterScreen from './PrompterScreen.svelte';
import { libraryScripts, memoryScripts } from './scriptSource.svelte';
import { setRecognizerFactory } from '../speech/store.svelte';
import { DrivenRecognizer } from '../speech/drivenRecognizer';

/** Makes every new speech store use a driven recogniser; returns the one most recently made.
 *  Its availability checks answer once `answerAfter` settles. */
export function useDrivenRecognizer(answerAfter?: Promise<unknown>): () => DrivenRecognizer | null {
  let last: DrivenRecognizer | null = null;
  setRecognizerFactory((events) => (last = new DrivenRecognizer(events, answerAfter)));
  return () => last;
}

/** Mounts a prompter screen over scripts held in memory (page checks, replays, benchmarks), or
 *  over the library's scripts when given none. */
export function mountPrompterScreen(target: HTMLElement, files: Record<string, string> | null, standalone = true) {
  const source = files ? memoryScripts(files) : libraryScripts;
  const screen = mount(PrompterScreen, { target, props: { standalone, source } }) as {
    ask(request: unknown): void;
    heardRemote(word: number): void;
  };
  return {
    source,
    ask: (r: unknown) => screen.ask(r as never),
    heardRemote: (w: number) => screen.heardRemote(w),
    unmount: () => unmount(screen),
  };
}
