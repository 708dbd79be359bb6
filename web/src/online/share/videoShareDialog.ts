// Opens "Share a link" for a library file; resolves once it is closed.
import { mount, unmount } from 'svelte';
import VideoShareDialog from './ui/VideoShareDialog.svelte';

export function openVideoShareDialog(path: string, title: string): Promise<void> {
  return new Promise((done) => {
    const target = document.createElement('div');
    document.body.append(target);
    const dialog = mount(VideoShareDialog, {
      target,
      props: {
        path,
        title,
        onclose: () => {
          void unmount(dialog);
          target.remove();
          done();
        },
      },
    });
  });
}
