// Moving a library row by dragging it with the pointer onto a folder of the same section.
import { isAtOrBelow, parentPath } from '../paths';

/** The straight-line distance the pointer travels before a press becomes a drag. */
export const DRAG_THRESHOLD_PX = 6;
/** Where the ghost sits relative to the pointer. */
export const GHOST_OFFSET = { x: 12, y: 8 } as const;

export interface DragState {
  path: string;
  section: string;
  name: string;
  icon: string;
  isFolder: boolean;
  startX: number;
  startY: number;
  x: number;
  y: number;
  started: boolean;
}

export interface PressInfo {
  button: number;
  pointerType: string;
}

/** Only the primary button of a mouse or pen starts a drag. */
export function canStartDrag(press: PressInfo, selecting: boolean): boolean {
  return !selecting && press.button === 0 && (press.pointerType === 'mouse' || press.pointerType === 'pen');
}

/** The drag after the pointer moved; it starts once the pointer has gone far enough. */
export function dragTo(drag: DragState, x: number, y: number): DragState {
  const started = drag.started || Math.hypot(x - drag.startX, y - drag.startY) >= DRAG_THRESHOLD_PX;
  return { ...drag, x, y, started };
}

/** A drop target is refused when it is where the path already is, or lies inside a dragged folder. */
export function validTarget(drag: Pick<DragState, 'path' | 'section' | 'isFolder'>, target: string | null, section: string | null): boolean {
  if (target === null || section !== drag.section) return false;
  if (target === parentPath(drag.path)) return false;
  if (drag.isFolder && isAtOrBelow(target, drag.path)) return false;
  return true;
}

/** The nearest marked element at the point whose section is the dragged row's. */
export function targetAt(element: Element | null, section: string): { path: string; section: string } | null {
  for (let el: Element | null = element; el; el = el.parentElement) {
    const path = el.getAttribute('data-drop');
    if (path !== null && el.getAttribute('data-section') === section) return { path, section };
  }
  return null;
}
