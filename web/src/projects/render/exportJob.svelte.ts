// The one export of the application: renders a project's bake with FFmpeg on the desktop, in
// the page elsewhere. Leaving the page that started it leaves it running.
import { translatable, translate } from '../../core/i18n';
import { libraryStore } from '../../library/store.svelte';
import { isDesktopApp } from '../../shell/platform';
import type { Bake, Project } from '../types';
import type { RenderOptions, RenderProgress, RenderResult } from './types';

export const CANCELLED = translatable('Cancelled.');
export const GETTING_READY = translatable('Getting ready');

type Renderer = (project: Project, bake: Bake, opts: RenderOptions) => Promise<RenderResult>;

export interface ExportJobDeps {
  /** True where the FFmpeg sidecar renders (the desktop app). */
  desktop: () => boolean;
  renderProject: Renderer;
  renderProjectInBrowser: Renderer;
  refresh: () => Promise<void> | void;
}

const defaultDeps = (): ExportJobDeps => ({
  desktop: isDesktopApp,
  renderProject: async (p, b, o) => (await import('./desktop')).renderProject(p, b, o),
  renderProjectInBrowser: async (p, b, o) => (await import('./browser')).renderProjectInBrowser(p, b, o),
  refresh: () => libraryStore.refresh(),
});

export class ExportJob {
  /** Id of the project being (or last) exported. */
  project = $state<string | null>(null);
  progress = $state<RenderProgress>({ stage: '', fraction: 0 });
  result = $state<RenderResult | null>(null);
  error = $state<string | null>(null);
  running = $state(false);

  private controller: AbortController | null = null;
  private readonly deps: ExportJobDeps;

  constructor(deps: Partial<ExportJobDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  /** Starts exporting; ignored while an export runs. Resolves when it has finished. */
  async start(project: Project, bake: Bake): Promise<void> {
    if (this.running) return;
    const controller = new AbortController();
    this.controller = controller;
    this.running = true;
    this.project = project.id;
    this.result = null;
    this.error = null;
    this.progress = { stage: translate(GETTING_READY), fraction: 0 };
    const render = this.deps.desktop() ? this.deps.renderProject : this.deps.renderProjectInBrowser;
    try {
      const result = await render(project, bake, {
        signal: controller.signal,
        onProgress: (p) => {
          if (this.controller === controller) this.progress = p;
        },
      });
      this.result = result;
      try {
        await this.deps.refresh();
      } catch {
        // The file is made; the listing catches up on its next refresh.
      }
    } catch (e) {
      this.error = controller.signal.aborted ? translate(CANCELLED) : e instanceof Error ? e.message : String(e);
    } finally {
      this.running = false;
      this.controller = null;
    }
  }

  cancel(): void {
    this.controller?.abort();
  }

  /** Forgets a finished export. */
  clear(): void {
    if (this.running) return;
    this.project = null;
    this.result = null;
    this.error = null;
    this.progress = { stage: '', fraction: 0 };
  }
}

export const exportJob = new ExportJob();
