// Opens the item picker and waits for its answer; a new pick answers the open one with null.
import { mount, unmount } from 'svelte';
import ItemPickerDialog, { type ItemPickerOptions } from './ItemPicker.svelte';

let closeOpen: (() => void) | null = null;

export const ItemPicker = {
  pick(options: ItemPickerOptions): Promise<string | null> {
    closeOpen?.();
    return new Promise((resolve) => {
      const target = document.createElement('div');
      document.body.append(target);
      let done = false;
      const end = (path: string | null) => {
        if (done) return;
        done = true;
        closeOpen = null;
        queueMicrotask(() => {
          void unmount(component);
          target.remove();
        });
        resolve(path);
      };
      const component = mount(ItemPickerDialog, { target, props: { options, answer: end } });
      closeOpen = () => end(null);
    });
  },
};

export type { ItemPickerOptions };
