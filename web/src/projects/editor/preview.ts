// What the preview offers in each output mode, and the shows it plays.
import { showFromPlan, type Show } from '../compose';
import { bakePlan } from '../render/plan';
import { sceneDuration } from '../timeline';
import type { CaptionSet, OutputMode, Project } from '../types';
import { isInteraction, isScene } from '../types';

export type PreviewMode = 'step' | 'video' | 'interactive';

export function previewModes(output: OutputMode): PreviewMode[] {
  if (output === 'render') return ['step', 'video'];
  if (output === 'dynamic') return ['step', 'interactive'];
  return ['step', 'video', 'interactive'];
}

/** The selected step as one visit: a scene plays once, a question waits for its answer. */
export function stepShow(project: Project, node: string | null): Show | null {
  const n = project.flow.nodes.find((x) => x.id === node);
  if (isScene(n)) {
    const duration = sceneDuration(n);
    return { visits: [{ kind: 'scene', key: `step:${n.id}`, node: n.id, start: 0, duration }], runs: [], duration };
  }
  if (isInteraction(n)) return { visits: [{ kind: 'question', key: `step:${n.id}`, node: n.id, start: 0, end: null }], runs: [], duration: null };
  return null;
}

/** The first bake's video as the renderers lay it out; null when the project has no bake. */
export function videoShow(project: Project): Show | null {
  const bake = project.bakes[0];
  return bake ? showFromPlan(bakePlan(project, bake)) : null;
}

/** Caption sets the preview can show over the picture: burned-in ones are part of it already. */
export function captionChoices(project: Project): CaptionSet[] {
  return project.captions.filter((c) => !c.open);
}

export function hasPoints(project: Project): boolean {
  return project.flow.nodes.some((n) => isInteraction(n) && (n.points ?? 0) > 0);
}
