// Recording a voice over a scene: where the take is saved, what the dialog says, and the one
// edit that places it.
import { translate } from '../../core/i18n';
import { baseName, parentPath, stem } from '../../library/paths';
import { newId, SECOND } from '../own';
import type { ProjectAsset, Project, SceneNode, TimelineItem } from '../types';
import type { ProjectEdit } from '../edit';
import { placeTrack, trackRows } from './tracks';
import { formatTime } from './time';
import { escapeRegExp } from '../../core/regexp';

/** The folder most of the project's files live in ('' without any), which the take's folder mirrors. */
export function mediaHome(p: Project): string {
  const counts = new Map<string, number>();
  for (const a of p.assets) {
    const dir = parentPath(a.local.path);
    counts.set(dir, (counts.get(dir) ?? 0) + 1);
  }
  let best = '';
  let most = 0;
  for (const [dir, n] of counts) if (n > most) [best, most] = [dir, n];
  return best;
}

/** "<project name> voiceover <n>", n one above the highest one among `paths`. */
export function voiceoverName(project: string, paths: readonly string[]): string {
  const word = translate('{project} voiceover {n}', [project, '\u0000']);
  const [before, after] = word.split('\u0000');
  const re = new RegExp(`^${escapeRegExp(before)}(\\d+)${escapeRegExp(after)}$`);
  let top = 0;
  for (const path of paths) {
    const m = re.exec(stem(baseName(path)));
    if (m) top = Math.max(top, Number(m[1]));
  }
  return translate('{project} voiceover {n}', [project, top + 1]);
}

/** What happens once recording starts, for a scene `length` long recorded from `at`. */
export function sceneExplanation(at: number, length: number, sound: boolean): string {
  const time = formatTime(at);
  if (at >= length) return translate('Recording starts at {time}, after the end of the scene, and continues until you press Stop.', [time]);
  return sound
    ? translate('Recording starts at {time} and the scene plays so you can talk over it. Recording stops at the end of the scene, or when you press Stop.', [time])
    : translate('Recording starts at {time} and the scene plays without its sound so you can talk over it. Recording stops at the end of the scene, or when you press Stop.', [time]);
}

export const headphonesText = () => translate("Wear headphones, or the microphone will pick up the scene's sound from your speakers.");

export interface Placement {
  edit: ProjectEdit;
  item: TimelineItem;
  /** "on Audio track <n> at <time>". */
  where: string;
}

/**
 * The take as one sound item at `at`, its first `offset` (recorded before the scene passed the
 * start point) left out, on a free audio track or a new one. Null when nothing is left to place.
 */
export function placeVoiceover(scene: SceneNode, asset: ProjectAsset, at: number, length: number, offset: number): Placement | null {
  const skip = Math.max(0, Math.min(offset, length));
  const duration = length - skip;
  if (duration <= 0) return null;
  const item: TimelineItem = { id: newId(), kind: 'sound', asset: asset.id, start: at, duration, sourceIn: skip };
  const edits: ProjectEdit[] = [{ op: 'put-asset', asset }];
  let track = placeTrack(scene, item)?.id;
  let rows = trackRows(scene).filter((r) => r.kind === 'audio');
  if (!track) {
    track = newId();
    edits.push({ op: 'add-track', scene: scene.id, kind: 'audio', id: track });
    rows = [...rows, { track: { id: track, name: '', items: [], transitions: [] }, kind: 'audio', name: '' }];
  }
  edits.push({ op: 'place', track, item });
  const n = rows.findIndex((r) => r.track.id === track) + 1;
  const when = formatTime(at);
  const where = rows.length === 1 ? translate('on Audio track at {time}', [when]) : translate('on Audio track {n} at {time}', [n, when]);
  return { edit: { op: 'batch', edits }, item, where };
}

/** The start point: the playhead snapped to the project's frames. */
export function snapToFrame(at: number, fps: number): number {
  const frame = SECOND / (fps || 30);
  return Math.round(Math.round(Math.max(0, at) / frame) * frame);
}
