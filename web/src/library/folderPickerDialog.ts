// Opens the folder picker and waits for the answer.
import { mount, unmount } from 'svelte';
import FolderPickerDialog from './FolderPicker.svelte';
import { pickerModel, type PickOptions } from './folderPicker';

export const FolderPicker = {
  /** `within`: an element to mount in, such as a modal dialog that would leave the page inert. */
  pick(options: PickOptions, within: Element = document.body): Promise<string | null> {
    return new Promise((resolve) => {
      const target = document.createElement('div');
      within.append(target);
      const component = mount(FolderPickerDialog, {
        target,
        props: {
          model: pickerModel(options),
          answer: (path: string | null) => {
            void unmount(component);
            target.remove();
            resolve(path);
          },
        },
      });
    });
  },
};
