// The project check: every problem of a project as an error or a warning, in a fixed order.
import { translate } from '../core/i18n';
import { competingCaptions, sceneCaptions, soundSources } from './captions';
import {
  exitsOf,
  interactionProblems,
  isKnownKind,
  isKnownType,
  outcomeLabel,
  outcomesOf,
  pathsToEnd,
  reachableFrom,
  reachableUntil,
  stepNames,
  variablesUsed,
  videoRoute,
} from './flow';
import { transitionRoom } from './edit';
import { hasOwn, own } from './own';
import { fileLength, itemEnd, plays, sceneDuration, sourceEnd, speedOf } from './timeline';
import type { Expression, FlowNode, InteractionNode, Project, SceneNode, Soundtrack } from './types';
import { isInteraction, isScene } from './types';

export interface Issue {
  severity: 'error' | 'warning';
  message: string;
  ref?: string;
}

const TOL = 1000;

function lengthText(seconds: number): string {
  if (seconds % 60 !== 0) return translate('{n} seconds', [seconds]);
  return seconds === 60 ? translate('1 minute') : translate('{n} minutes', [seconds / 60]);
}

export function estimatedDuration(p: Project): number {
  return p.flow.nodes.filter(isScene).reduce((t, s) => t + sceneDuration(s), 0);
}

export function checkProject(p: Project): Issue[] {
  const issues: Issue[] = [];
  const E = (message: string, ref?: string) => issues.push(ref === undefined ? { severity: 'error', message } : { severity: 'error', message, ref });
  const W = (message: string, ref?: string) => issues.push(ref === undefined ? { severity: 'warning', message } : { severity: 'warning', message, ref });
  const names = stepNames(p.flow.nodes);
  const ids = new Set(p.flow.nodes.map((n) => n.id));
  const name = (id: string) => names.get(id) ?? translate('a deleted step');
  const assets = new Map(p.assets.map((a) => [a.id, a]));

  // Scenes and their items.
  const itemIds = new Map<string, number>();
  for (const s of p.flow.nodes.filter(isScene))
    for (const t of [...s.timeline.video, ...s.timeline.audio]) for (const i of t.items) itemIds.set(i.id, (itemIds.get(i.id) ?? 0) + 1);
  for (const s of p.flow.nodes.filter(isScene)) {
    const sn = name(s.id);
    const d = sceneDuration(s);
    if (d === 0) W(translate('"{step}" is empty.', [sn]), s.id);
    for (const a of s.changedMedia ?? [])
      W(translate('"{file}" was changed in the clip editor since it was added to "{step}". Check that its timings still line up, then mark it OK in the step\'s settings.', [assets.get(a)?.name ?? translate('a recording'), sn]), s.id);
    if (d > 0 && Math.max(s.transitionIn?.duration ?? 0, s.transitionOut?.duration ?? 0) > d) W(translate('"{step}" has a transition longer than the scene.', [sn]), s.id);
    for (const kind of ['video', 'audio'] as const)
      for (const t of s.timeline[kind]) {
        let prevEnd = -Infinity;
        for (const i of t.items) {
          if ((itemIds.get(i.id) ?? 0) > 1) E(translate('"{step}" has an item that\'s stored twice.', [sn]), s.id);
          if (!(i.duration > 0)) E(translate('An item in "{step}" has no length.', [sn]), s.id);
          if (i.start < prevEnd) E(translate('Items overlap on {track} in "{step}".', [t.name, sn]), s.id);
          prevEnd = Math.max(prevEnd, itemEnd(i));
          if (i.asset !== undefined || i.kind === 'clip' || i.kind === 'image' || i.kind === 'sound') {
            const a = assets.get(i.asset ?? '');
            if (!a) {
              E(translate('An item in "{step}" uses media that isn\'t in the project.', [sn]), s.id);
              continue;
            }
            const wrong =
              (i.kind === 'clip' && a.kind !== 'video') ||
              (i.kind === 'image' && a.kind !== 'image') ||
              (i.kind === 'sound' && !(a.kind === 'audio' || (a.kind === 'video' && a.hasAudio !== false)));
            if (wrong) {
              const text =
                i.kind === 'clip'
                  ? translate('"{file}" in "{step}" can\'t be used as a clip.', [a.name, sn])
                  : i.kind === 'image'
                    ? translate('"{file}" in "{step}" can\'t be used as an image.', [a.name, sn])
                    : translate('"{file}" in "{step}" can\'t be used as audio.', [a.name, sn]);
              E(text, s.id);
            }
            if (plays(i)) {
              if ((i.sourceIn ?? 0) < 0) E(translate('An item in "{step}" starts before its media does.', [sn]), s.id);
              const sp = speedOf(i);
              if (!((sp >= 0.25 && sp <= 4) || (sp === 0 && i.kind === 'clip'))) E(translate('An item in "{step}" plays at a speed the app can\'t.', [sn]), s.id);
              const len = fileLength(p, i);
              if (len !== undefined && sourceEnd(i) > len + TOL) E(translate('An item in "{step}" runs past the end of "{file}".', [sn, a.name]), s.id);
            }
          }
        }
        for (const tr of t.transitions) {
          const a = t.items.find((i) => i.id === tr.from);
          const b = t.items.find((i) => i.id === tr.to);
          if (!a || !b || itemEnd(a) !== b.start) {
            E(translate('A transition in "{step}" isn\'t on a cut between two items.', [sn]), s.id);
            continue;
          }
          const room = transitionRoom(p, t, a);
          if (room !== null && tr.duration > room + TOL) E(translate('A transition in "{step}" is longer than the media allows.', [sn]), s.id);
        }
      }
  }

  const limit = p.settings.limit;
  if (limit && estimatedDuration(p) > limit.seconds * 1_000_000)
    W(translate('This video is longer than {name} allows ({length}). Shorten it, or change the limit in Project settings.', [limit.name, lengthText(limit.seconds)]));

  for (const set of p.captions) {
    if (Object.keys(set.byAsset).some((a) => !assets.has(a))) W(translate('{label} captions belong to media that isn\'t in the project.', [set.label]), set.id);
    if (Object.keys(set.byScene).some((s) => !isScene(p.flow.nodes.find((n) => n.id === s)))) W(translate('{label} captions belong to a deleted scene.', [set.label]), set.id);
    const all = [...Object.values(set.byAsset), ...Object.values(set.byScene)].flat();
    if (all.some((c) => c.end <= c.start)) E(translate('A {label} caption has no length.', [set.label]), set.id);
  }

  // Flow.
  const seen = new Set<string>();
  for (const n of p.flow.nodes) {
    if (seen.has(n.id)) E(translate('"{step}" is stored twice.', [name(n.id)]), n.id);
    seen.add(n.id);
  }
  if (!ids.has(p.flow.start)) E(translate('The first step is missing.'));
  const varIds = new Set(p.flow.variables.map((v) => v.id));
  for (const n of p.flow.nodes) {
    const sn = name(n.id);
    for (const [o, to] of Object.entries(n.exits)) if (!ids.has(to)) E(translate('"{step}" has an exit ({outcome}) to a deleted step.', [sn, outcomeLabel(n, o)]), n.id);
    if (!isKnownType(n)) W(translate('"{step}" was made by a newer version of the app, so it\'s skipped here.', [sn]), n.id);
    if (isInteraction(n)) {
      const i = n.interaction;
      if (!isKnownKind(i)) W(translate('"{step}" is a kind of question this version of the app can\'t show.', [sn]), n.id);
      for (const problem of interactionProblems(i)) E(translate('"{step}": {problem}', [sn, problem]), n.id);
      const outs = outcomesOf(i);
      for (const o of Object.keys(n.exits)) if (!outs.includes(o) && o !== 'next') W(translate('"{step}" has an exit ({outcome}) that can\'t happen.', [sn, outcomeLabel(n, o)]), n.id);
      if (hasOwn(n.exits, 'timeout') && n.timeLimit === undefined) W(translate('"{step}" has a Time\'s up exit but no time limit.', [sn]), n.id);
      if (n.saveTo !== undefined && !varIds.has(n.saveTo)) E(translate('"{step}" saves to a variable that doesn\'t exist.', [sn]), n.id);
      if (typeof n.backdrop === 'object' && 'image' in n.backdrop && !assets.has(n.backdrop.image)) E(translate('"{step}" shows an image that isn\'t in the project.', [sn]), n.id);
    }
    const unknownVar = (e: Expression) => [...variablesUsed(e)].some((v) => v !== '$score' && !varIds.has(v));
    if (n.type === 'branch') {
      const cases = (n as { cases: { when: Expression }[] }).cases;
      if (cases.length === 0) W(translate('"{step}" has no cases yet, so it always takes the Otherwise exit.', [sn]), n.id);
      if (cases.some((c) => unknownVar(c.when))) E(translate("A step uses a variable that doesn't exist."), n.id);
    }
    if (n.type === 'set') {
      const assign = (n as { assign: { variable: string; value: Expression }[] }).assign;
      if (assign.some((a) => unknownVar(a.value))) E(translate("A step uses a variable that doesn't exist."), n.id);
      if (assign.length === 0) W(translate('"{step}" doesn\'t change anything yet.', [sn]), n.id);
      if (assign.some((a) => !varIds.has(a.variable))) E(translate('"{step}" sets a variable that doesn\'t exist.', [sn]), n.id);
    }
    if (n.type === 'random' && Object.keys(n.exits).length === 0) E(translate('"{step}" has nowhere to go.', [sn]), n.id);
    if (n.type === 'repeat') {
      const times = (n as { times?: unknown }).times;
      if (!(typeof times === 'number' && Number.isInteger(times) && times >= 1)) E(translate('"{step}" needs to repeat a whole number of times.', [sn]), n.id);
      if (!hasOwn(n.exits, 'again')) W(translate('"{step}" has no Again exit, so it repeats nothing.', [sn]), n.id);
    }
  }
  const reach = reachableFrom(p, p.flow.start);
  for (const n of p.flow.nodes) if (!reach.has(n.id)) W(translate('Nothing leads to "{step}".', [name(n.id)]), n.id);
  for (const id of silentLoops(p)) E(translate('"{step}" is in a loop that never plays anything.', [name(id)]), id);

  const mode = p.output.mode;
  if (mode === 'render')
    for (const n of p.flow.nodes) {
      if (isInteraction(n)) {
        if (exitsOf(p, n).to.length > 1)
          E(translate('"{step}" goes to different steps for different answers, but a rendered video can only follow one path. Connect all its answers to one step, or set Output to Both.', [name(n.id)]), n.id);
      } else if (n.type !== 'scene' && n.type !== 'end')
        E(translate('"{step}" chooses the next step while the project plays, so a rendered video can\'t use it. Set Output to Interactive or Both, or remove the step.', [name(n.id)]), n.id);
    }
  if (mode !== 'dynamic')
    for (const n of p.flow.nodes)
      if (isInteraction(n) && n.card && !(n.card.question > 0)) E(translate('"{step}" has a question card with no length.', [name(n.id)]), n.id);
  if (mode !== 'dynamic') {
    const route = videoRoute(p);
    if (route.loopsAt !== null)
      E(
        mode === 'render'
          ? translate('The steps loop back to "{step}", so the video would never end.', [name(route.loopsAt)])
          : translate('The steps marked Video loop back to "{step}", so the video would never end. At one of those steps, choose a different next step for the video.', [name(route.loopsAt)]),
        route.loopsAt,
      );
  }

  for (const st of p.soundtracks) checkSoundtrack(p, st, name, reach, E, W);

  if (p.bakes.length === 0) W(translate("This project isn't set up to export a video."));
  const setIds = new Set(p.captions.map((c) => c.id));
  for (const b of p.bakes) {
    const path = b.path as { kind: string; nodes?: string[]; outcomes?: Record<string, string> };
    const named = [...(path.nodes ?? []), ...Object.keys(path.outcomes ?? {})];
    if (named.some((id) => !ids.has(id))) W(translate('"{bake}" refers to a deleted step.', [b.name]), b.id);
    if (Array.isArray(b.captions.embed) && b.captions.embed.some((id) => !setIds.has(id))) W(translate('"{bake}" includes deleted captions.', [b.name]), b.id);
  }
  return issues;
}

function soundtrackName(p: Project, st: Soundtrack): string {
  if (st.name) return st.name;
  return p.assets.find((a) => a.id === st.asset)?.name ?? translate('A background track');
}

function checkSoundtrack(
  p: Project,
  st: Soundtrack,
  name: (id: string) => string,
  reach: Set<string>,
  E: (m: string, ref?: string) => void,
  W: (m: string, ref?: string) => void,
): void {
  const t = soundtrackName(p, st);
  const a = p.assets.find((x) => x.id === st.asset);
  const ids = new Set(p.flow.nodes.map((n) => n.id));
  if (!a) E(translate('"{track}" uses media that isn\'t in the project.', [t]), st.id);
  else {
    if (st.picture && a.kind === 'audio') E(translate('"{track}" uses "{file}", which has no video.', [t, a.name]), st.id);
    if (!st.picture && (a.kind === 'image' || a.hasAudio === false)) E(translate('"{track}" uses "{file}", which has no sound.', [t, a.name]), st.id);
    if (typeof a.duration === 'number' && st.sourceIn >= a.duration) E(translate('"{track}" starts after the end of "{file}".', [t, a.name]), st.id);
  }
  if (!ids.has(st.startWith)) {
    E(translate('"{track}" starts at a deleted step.', [t]), st.id);
    return;
  }
  if (st.endWith.some((id) => !ids.has(id))) W(translate('"{track}" ends after a deleted step.', [t]), st.id);
  if (!reach.has(st.startWith)) W(translate('"{track}" never plays, because nothing leads to "{step}", where it starts.', [t, name(st.startWith)]), st.id);
  const from = reachableUntil(p, { startWith: st.startWith, endWith: [] });
  for (const end of st.endWith)
    if (ids.has(end) && !from.has(end))
      W(
        translate('"{track}" can\'t reach "{step}", where it\'s set to end, because that step comes before "{start}" or is on a different path.', [t, name(end), name(st.startWith)]),
        st.id,
      );
  const open = pathsToEnd(p, { startWith: st.startWith, endWith: st.endWith });
  if (open.length > 0) {
    const path = open[0].map((id) => `"${name(id)}"`);
    let text = path.length <= 3 ? path.join(' → ') : `${path[0]} → … → ${path[path.length - 1]}`;
    if (open.length > 1) text += translate(' (and {n} more paths)', [open.length - 1]);
    W(translate('"{track}" never ends on the path {path}, so it plays until the project ends. Add a step on that path to Ends after.', [t, text]), st.id);
  }
}

/** Steps that start a loop made only of steps that play nothing, once per search. */
export function silentLoops(p: Project): string[] {
  const silentTypes = (n: FlowNode) => n.type === 'branch' || n.type === 'random' || n.type === 'set' || !isKnownTypeOrPlays(n);
  const nodes = new Map(p.flow.nodes.map((n) => [n.id, n]));
  const done = new Set<string>();
  const out: string[] = [];
  for (const first of p.flow.nodes) {
    if (!silentTypes(first) || done.has(first.id)) continue;
    let found = false;
    const onPath = new Set<string>();
    const visit = (n: FlowNode) => {
      if (found) return;
      onPath.add(n.id);
      for (const to of Object.values(n.exits)) {
        const next = nodes.get(to);
        if (!next || !silentTypes(next)) continue;
        if (onPath.has(to)) {
          found = true;
          return;
        }
        if (done.has(to)) continue;
        visit(next);
        if (found) return;
      }
      onPath.delete(n.id);
      done.add(n.id);
    };
    visit(first);
    for (const id of onPath) done.add(id);
    done.add(first.id);
    if (found) out.push(first.id);
  }
  return out;
}

const isKnownTypeOrPlays = (n: FlowNode) => isKnownType(n);

export function sharedLinkWarnings(p: Project): Issue[] {
  const names = stepNames(p.flow.nodes);
  const out: Issue[] = [];
  for (const st of p.soundtracks) {
    const a = p.assets.find((x) => x.id === st.asset);
    if (!st.picture || a?.kind !== 'video' || st.whileWaiting === 'pause') continue;
    const reached = reachableUntil(p, { startWith: st.startWith, endWith: st.endWith });
    const q = p.flow.nodes.find((n) => reached.has(n.id) && isInteraction(n)) as InteractionNode | undefined;
    if (q)
      out.push({
        severity: 'warning',
        ref: st.id,
        message: translate('Shared links show "{track}" behind its steps as if every question is answered right away, so the video won\'t keep playing while "{step}" waits for an answer. Set the video to pause while a question waits.', [soundtrackName(p, st), names.get(q.id)!]),
      });
  }
  return out;
}

export function captionWarnings(p: Project): Issue[] {
  const names = stepNames(p.flow.nodes);
  const out: Issue[] = [];
  const withSound = p.flow.nodes.filter(isScene).filter((s: SceneNode) => soundSources(p, s).length > 0);
  if (withSound.length > 0 && p.captions.length === 0)
    out.push({ severity: 'warning', message: translate('This project has no captions. Viewers who are deaf or hard of hearing need them. Add captions to a recording in Create → Captions.') });
  for (const set of p.captions)
    for (const s of withSound)
      if (sceneCaptions(p, set.id, s.id).length === 0)
        out.push({ severity: 'warning', ref: s.id, message: translate('"{step}" has sound but no {label} captions.', [names.get(s.id)!, set.label]) });
  const fileName = (id: string) => p.assets.find((a) => a.id === id)?.name ?? translate('a recording');
  for (const s of p.flow.nodes.filter(isScene)) {
    const c = competingCaptions(p, s.id);
    if (!c) continue;
    out.push({
      severity: 'warning',
      ref: s.id,
      message: translate('"{step}" plays more than one captioned recording at the same time, so only {used}\'s captions show, not {others}\'s. To change which captions show, use Captions from in the step\'s settings.', [names.get(s.id)!, fileName(c.used), c.assets.filter((x) => x !== c.used).map(fileName).join(translate(' or '))]),
    });
  }
  return out;
}

export { own };
