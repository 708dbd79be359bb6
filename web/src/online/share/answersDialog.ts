// Opens "Answers" for a link (the link list, the project page, an organisation's activity);
// resolves once it is closed.
import { mount, unmount } from 'svelte';
import type { Project } from '../../projects/types';
import type { ShareLink } from './links';
import AnswersDialog from './ui/AnswersDialog.svelte';

export function openAnswersDialog(link: Pick<ShareLink, 'token' | 'title'>, project: Project | null = null): Promise<void> {
  return new Promise((done) => {
    const target = document.body.appendChild(document.createElement('div'));
    const dialog = mount(AnswersDialog, {
      target,
      props: {
        link,
        project,
        onclose: () => {
          void unmount(dialog);
          target.remove();
          done();
        },
      },
    });
  });
}
