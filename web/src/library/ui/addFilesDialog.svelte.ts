// The state of the "Add to library" dialog: batches collected one after another, the plan,
// the run and its statuses.
import { isAudioOnlyFile, libraryIndex } from '../index.svelte';
import { libraryStore } from '../store.svelte';
import { fileTypeOf } from '../paths';
import { adoptEmbeddedCaptions } from '../../media/audioOut';
import { translatable, translate } from '../../core/i18n';
import { navigation } from '../../shell/main/navigation.svelte';
import { FolderPicker } from '../folderPickerDialog';
import type { LibraryGroup } from '../tree';
import { recordingActivity } from '../../shell/recordingActivity.svelte';
import {
  addEntries,
  defaultTargets,
  freeSpaceWarning,
  mergeDropped,
  planAdding,
  type AddEntry,
  type AddSection,
  type AddStatus,
  type DroppedFile,
  type Targets,
} from './addFiles';

export function createAddFiles() {
  const s = $state({
    open: false,
    checking: false,
    adding: false,
    finished: false,
    plan: [] as AddEntry[],
    statuses: {} as Record<number, AddStatus>,
    bytes: 0,
    warning: null as string | null,
    targets: defaultTargets(null) as Targets,
  });
  let collected: DroppedFile[] = [];
  let queue: Promise<void> = Promise.resolve();
  let abort: AbortController | null = null;

  function reset(): void {
    collected = [];
    s.plan = [];
    s.statuses = {};
    s.bytes = 0;
    s.finished = false;
    s.warning = null;
    s.targets = defaultTargets(navigation.picked);
  }

  const busy = () => recordingActivity.active || s.adding;

  /** Queues one batch; batches are processed in the order they arrived. */
  function take(batch: Promise<DroppedFile[]>): Promise<void> {
    const run = queue.then(async () => {
      if (!s.open) {
        reset();
        s.open = true;
      }
      s.checking = true;
      try {
        const files = await batch.catch(() => [] as DroppedFile[]);
        if (s.finished) reset();
        const before = collected;
        try {
          collected = mergeDropped(collected, files);
          s.plan = await planAdding(collected, { audioOnly: isAudioOnlyFile });
        } catch (e) {
          // The batch that can't be planned is left out; the list stays as it was.
          collected = before;
          throw e;
        }
        const free = await libraryStore.freeSpace().catch(() => null);
        s.warning = freeSpaceWarning(s.plan, free);
      } finally {
        s.checking = false;
      }
    });
    // A batch that fails must not hold up the ones after it.
    queue = run.catch((e: unknown) => console.warn("A batch of files couldn't be checked.", e));
    return queue;
  }

  function remove(id: number): void {
    const e = s.plan.find((x) => x.id === id);
    if (!e) return;
    collected = collected.filter((d) => !e.sources.includes(d));
    s.plan = s.plan.filter((x) => x !== e);
  }

  function finish(): void {
    const first = s.plan.find((e) => e.section && s.statuses[e.id]?.status === 'added');
    const status = first ? s.statuses[first.id] : null;
    close();
    if (!first || status?.status !== 'added' || recordingActivity.active || navigation.leaveGuard) return;
    if (first.section === 'projects') {
      navigation.showProject();
      return;
    }
    navigation.picked = first.section === 'scripts' ? { kind: 'script', path: status.path } : { kind: 'media', path: status.path };
    navigation.mainView = 'record';
  }

  async function add(): Promise<void> {
    if (s.adding || s.checking) return;
    s.adding = true;
    abort = new AbortController();
    try {
      await addEntries(s.plan, s.targets, {
        signal: abort.signal,
        onfile: (id, status) => {
          s.statuses = { ...s.statuses, [id]: status };
          if (status.status === 'added' && fileTypeOf(status.path) === 'video') {
            adoptEmbeddedCaptions(status.path).catch((e: unknown) => console.warn("Captions in the file weren't read", e));
          }
        },
        onbytes: (n) => (s.bytes += n),
      });
    } finally {
      s.adding = false;
      abort = null;
      await libraryStore.changed().catch(() => {});
      await libraryIndex.refresh().catch(() => {});
    }
    const addable = s.plan.filter((e) => e.section);
    if (addable.every((e) => s.statuses[e.id]?.status === 'added')) finish();
    else s.finished = true;
  }

  const PICK_TITLES: Record<AddSection, string> = {
    video: translatable('Add video to'),
    audio: translatable('Add audio to'),
    images: translatable('Add images to'),
    scripts: translatable('Add scripts to'),
    projects: translatable('Add projects to'),
  };

  function sectionTree(section: AddSection): LibraryGroup<unknown> {
    if (section === 'scripts') return libraryIndex.scripts;
    if (section === 'projects') return libraryIndex.projects;
    return libraryIndex.section(section);
  }

  /** "Change where they go": a folder of the section's tree becomes its target. */
  async function changeTarget(section: AddSection, within?: Element): Promise<void> {
    if (s.adding || s.finished) return;
    await libraryIndex.refresh().catch(() => {});
    const chosen = await FolderPicker.pick({
      title: translate(PICK_TITLES[section]),
      root: sectionTree(section),
      current: s.targets[section],
      action: translate('Choose'),
      here: translate('current'),
    }, within);
    if (chosen !== null) s.targets = { ...s.targets, [section]: chosen };
  }

  function close(): void {
    if (s.adding) return;
    s.open = false;
    collected = [];
    s.plan = [];
    s.statuses = {};
    s.finished = false;
  }

  return {
    state: s,
    busy,
    take,
    remove,
    add,
    stop: () => abort?.abort(),
    finish,
    changeTarget,
    close,
  };
}

export const addFiles = createAddFiles();
