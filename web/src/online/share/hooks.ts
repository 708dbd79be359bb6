// What share links add to other areas of the application: the script page's sharing and
// comments, and the export dialog's link actions.
import { mount, unmount } from 'svelte';
import { translate } from '../../core/i18n';
import { baseName } from '../../library/paths';
import { registerExportHandler, registerLinkReader } from '../../media/export/exportDialog';
import { shareHooks } from '../../scripts/scriptPage';
import { readLinkSidecar } from './shareVideo';
import { scriptComments } from './scriptShare.svelte';
import { openVideoShareDialog } from './videoShareDialog';
import { openAnswersDialog } from './answersDialog';
import { orgHooks } from '../orgs/orgApi';
import ScriptShareDialog from './ui/ScriptShareDialog.svelte';
import ScriptCommentsControl from './ui/ScriptCommentsControl.svelte';

shareHooks.comments = ScriptCommentsControl;
// An organisation's shared links open their answers here too.
orgHooks.openAnswers = (link) => void openAnswersDialog(link);
shareHooks.open = (script) =>
  new Promise((done) => {
    const target = document.body.appendChild(document.createElement('div'));
    const dialog = mount(ScriptShareDialog, {
      target,
      props: {
        ...script,
        store: scriptComments,
        onclose: () => {
          void unmount(dialog);
          target.remove();
          done();
        },
      },
    });
  });

const withoutExtension = (path: string) => baseName(path).replace(/\.[^.]+$/, '');

registerLinkReader(async (path) => (await readLinkSidecar(path))?.url ?? null);

registerExportHandler(['link', 'copy-link'], async (path, action) => {
  if (action.kind === 'link') {
    await openVideoShareDialog(path, withoutExtension(path));
    return '';
  }
  const link = await readLinkSidecar(path);
  if (!link) throw new Error(translate("This file hasn't been shared yet."));
  try {
    await navigator.clipboard.writeText(link.url);
    return translate('Link copied.');
  } catch {
    throw new Error(translate("Couldn't copy the link: {address}", [link.url]));
  }
});
