// The project viewer plays project links inside the viewer page; it comes with its own area
// and registers its loader here.
import type { Component } from 'svelte';

export type ProjectViewerLoader = () => Promise<Component<Record<string, unknown>>>;

let loader: ProjectViewerLoader | null = null;

export function setProjectViewer(load: ProjectViewerLoader | null): void {
  loader = load;
}

export function projectViewer(): ProjectViewerLoader | null {
  return loader;
}
