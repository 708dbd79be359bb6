// What the main shell hands to other areas while it lives: its leave step to the update
// restart, the Create view's selection to the library's tidy pass, and its recording state
// to the prompter window, and the open project's links.
import { untrack } from 'svelte';
import { setUpdateLeave } from '../../core/updates/appUpdate.svelte';
import { tidyHooks, type PickedSelection } from '../../library/tidy';
import { bridgeEmit } from '../bridge';
import { navigation, type Navigation, type Picked } from './navigation.svelte';
import { recordingHere } from './tasks';
import { linkProjects } from '../../projects/links';

/** Connects the shell; answers the function that takes the links back. */
export function linkShell(nav: Navigation = navigation, emit: typeof bridgeEmit = bridgeEmit): () => void {
  setUpdateLeave((next) => nav.leave(next));
  const picked: PickedSelection = {
    get: () => nav.picked,
    set: (value) => (nav.picked = value as Picked),
  };
  tidyHooks.picked = picked;
  const unlinkProjects = linkProjects();
  // "recording-status" now and at every change, so a prompter window never waits for its
  // own "prompter-ready" to learn that a recording started or stopped.
  const stopWatch = $effect.root(() => {
    $effect(() => {
      const on = recordingHere();
      untrack(() => void emit('recording-status', on));
    });
  });
  return () => {
    stopWatch();
    unlinkProjects();
    setUpdateLeave(null);
    if (tidyHooks.picked === picked) tidyHooks.picked = null;
  };
}
