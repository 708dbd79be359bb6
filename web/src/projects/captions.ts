// Which captions show in a scene: cues typed for it plus those of the captioned recordings it
// plays, the lowest-ranked recording winning where two play at once.
import { own } from './own';
import { isSilentItem, itemEnd, sourceLength, speedOf, timelineLength } from './timeline';
import type { CaptionCue, Project, SceneNode, TimelineItem } from './types';
import { isScene } from './types';

interface Source {
  item: TimelineItem;
  rank: number;
}

/** Clips and sounds a scene plays audibly, with their rank (lower shows first). */
export function soundSources(p: Project, scene: SceneNode): Source[] {
  const silent = new Set(p.assets.filter((a) => a.hasAudio === false).map((a) => a.id));
  const out: Source[] = [];
  let rank = 0;
  const tracks = [...scene.timeline.video.filter((t) => !t.hidden), ...scene.timeline.audio.filter((t) => !t.muted)];
  for (const t of tracks) {
    for (const item of t.items)
      if ((item.kind === 'clip' || item.kind === 'sound') && !isSilentItem(item) && speedOf(item) !== 0 && !silent.has(item.asset ?? ''))
        out.push({ item, rank: item.asset === scene.captionsFrom ? -1 : rank });
    rank++;
  }
  return out;
}

function captioned(p: Project, setId: string | null, scene: SceneNode): Source[] {
  const sets = setId === null ? p.captions : p.captions.filter((c) => c.id === setId);
  return soundSources(p, scene).filter((s) => sets.some((c) => (own(c.byAsset, s.item.asset ?? '')?.length ?? 0) > 0));
}

const overlaps = (a: TimelineItem, b: TimelineItem): boolean => a.start < itemEnd(b) && b.start < itemEnd(a);

export function sceneCaptions(p: Project, setId: string, sceneId: string): CaptionCue[] {
  const set = p.captions.find((c) => c.id === setId);
  const scene = p.flow.nodes.find((n) => n.id === sceneId);
  if (!set || !isScene(scene)) return [];
  const out: (CaptionCue & { full?: number })[] = [...(own(set.byScene, sceneId) ?? [])];
  const sources = captioned(p, setId, scene);
  for (const s of sources) {
    const it = s.item;
    const srcStart = it.sourceIn ?? 0;
    const srcEnd = srcStart + sourceLength(it, it.duration);
    for (const cue of own(set.byAsset, it.asset ?? '') ?? []) {
      if (cue.end <= srcStart || cue.start >= srcEnd) continue;
      const start = Math.max(it.start, it.start + timelineLength(it, cue.start - srcStart));
      const end = Math.min(itemEnd(it), it.start + timelineLength(it, cue.end - srcStart));
      if (end <= start) continue;
      const beaten = sources.some((o) => o.item.asset !== it.asset && o.rank < s.rank && overlaps(o.item, it) && o.item.start < end && itemEnd(o.item) > start);
      if (beaten) continue;
      out.push({ ...cue, id: `${cue.id}@${it.id}`, start, end, full: timelineLength(it, cue.end - cue.start) });
    }
  }
  const seen = new Set<string>();
  const unique = out.filter((c) => {
    const k = `${c.start}|${c.end}|${c.text}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
  unique.sort((a, b) => a.start - b.start || a.end - b.end);
  const joined: (CaptionCue & { full?: number })[] = [];
  for (const c of unique) {
    const last = joined[joined.length - 1];
    const sourceId = (x: CaptionCue) => x.id.split('@')[0];
    if (last && last.full !== undefined && c.full !== undefined && sourceId(last) === sourceId(c) && c.start - last.end < 1000) last.end = Math.max(last.end, c.end);
    else joined.push({ ...c });
  }
  return joined
    .filter((c) => c.full === undefined || !(c.end - c.start < 300_000 && c.full - (c.end - c.start) > 1000))
    .map(({ full: _full, ...c }) => c);
}

export function competingCaptions(p: Project, sceneId: string): { assets: string[]; used: string } | null {
  const scene = p.flow.nodes.find((n) => n.id === sceneId);
  if (!isScene(scene)) return null;
  const sources = captioned(p, null, scene);
  const assets = new Set<string>();
  for (const a of sources)
    for (const b of sources)
      if (a.item.asset !== b.item.asset && overlaps(a.item, b.item)) {
        assets.add(a.item.asset!);
        assets.add(b.item.asset!);
      }
  if (assets.size === 0) return null;
  const ranked = sources.filter((s) => assets.has(s.item.asset!)).sort((a, b) => a.rank - b.rank);
  return { assets: [...assets], used: ranked[0].item.asset! };
}
