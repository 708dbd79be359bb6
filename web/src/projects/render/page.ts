// Frames drawn on a canvas and encoded by the browser, muxed by Mediabunny into the library's
// private storage.
import { translate } from '../../core/i18n';
import type { Bake, Project, SceneNode } from '../types';
import type { Plan } from './plan';
import { COPY_FAILED, browserSupport } from './browser';
import type { OutputSize, RenderOptions, RenderResult, SectionOptions, SoundtrackPicture } from './types';

export async function renderPlanInPage(project: Project, bake: Bake, plan: Plan, opts: RenderOptions): Promise<RenderResult> {
  void project, bake, plan, opts;
  const s = await browserSupport();
  throw new Error(s.reason ?? translate(COPY_FAILED));
}

export async function renderSceneInPage(project: Project, step: SceneNode, size: OutputSize, pictures: readonly SoundtrackPicture[], opts: SectionOptions): Promise<{ warnings: string[] }> {
  void project, step, size, pictures, opts;
  const s = await browserSupport();
  throw new Error(s.reason ?? translate(COPY_FAILED));
}

export async function copySoundInPage(path: string, output: string, opts: { kbps: number; signal?: AbortSignal }): Promise<void> {
  void path, output, opts;
  throw new Error(translate(COPY_FAILED));
}
