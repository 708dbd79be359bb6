// Opens the folder picker and waits for the answer.
import { mount, unmount } from 'svelte';
import FolderPickerDialog from './FolderPicker.svelte';
import { pickerModel, type PickOptions } from './folderPicker';

export const FolderPicker = {
  pick(options: PickOptions): Promise<string | null> {
    return new Promise((resolve) => {
      const target = document.createElement('div');
      document.body.append(target);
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
