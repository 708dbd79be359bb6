// What viewers answered in a shared project, read from the raw answers the service keeps:
// tries per viewer and question, judged against the project's interactions, summed per
// question and per viewer, and laid out as the two CSV files.
import { translatable, translate } from '../../core/i18n';
import { evaluateAnswer, type Response } from '../../projects/flow';
import { own, setOwn } from '../../projects/own';
import type { FlowNode, Interaction, Project } from '../../projects/types';
import { groupAnswers, type AnswerGroup, type Cell } from './answers';

export type QuestionKind = 'multiple-choice' | 'fill-blank' | 'prompt' | 'other';

export interface Question {
  stepId: string;
  number: number;
  kind: QuestionKind;
  text: string;
  interaction: Interaction | null;
  points: number;
  judged: boolean;
  /** False for a step the answers name that the project no longer has. */
  inProject: boolean;
}

export interface ViewerRecord {
  number: number;
  name: string | null;
  label: string;
  firstAt: number;
  lastAt: number;
  finished: boolean;
}

export interface Try {
  viewer: ViewerRecord;
  question: Question;
  at: number;
  revision: number;
  attempt: number;
  latest: boolean;
  response: Response | null;
  timeout: boolean;
  correct: boolean | null;
  points: number;
  text: string;
}

export interface ChoiceFigure {
  id: string;
  letter: string;
  text: string;
  picks: number;
  correct: boolean;
}

export interface BlankFigure {
  id: string;
  label: string | null;
  groups: AnswerGroup[];
  empty: number;
}

export interface QuestionFigures {
  question: Question;
  viewers: number;
  tries: number;
  timeouts: number;
  right: number;
  wrong: number;
  choices: ChoiceFigure[];
  otherPicks: number;
  blanks: BlankFigure[];
}

export interface ViewerFigures {
  viewer: ViewerRecord;
  answered: number;
  judged: number;
  right: number;
  points: number;
}

export interface Analysis {
  versions: number[];
  questions: QuestionFigures[];
  tries: Try[];
  viewers: ViewerFigures[];
  totals: { versions: number; viewers: number; finished: number; answers: number; averageRight: number | null };
}

export interface RawAnswer {
  id: string;
  viewerId: string;
  revision: number;
  stepId: string;
  value: unknown;
  createdAt: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** An answer as the service sends it; null when its identifying members are missing. */
export function readAnswer(v: unknown): RawAnswer | null {
  if (!isObject(v)) return null;
  const id = typeof v.id === 'number' ? String(v.id) : text(v.id);
  const viewerId = text(v.viewerId);
  const stepId = text(v.stepId);
  if (id === null || viewerId === null || stepId === null) return null;
  return { id, viewerId, revision: finite(v.revision) ?? 1, stepId, value: v.value, createdAt: finite(v.createdAt) ?? 0 };
}

/** The project a link's manifest carries, when it has a flow. */
export function manifestProject(manifest: unknown): Project | null {
  if (!isObject(manifest) || manifest.kind !== 'project') return null;
  const p = manifest.project;
  return isObject(p) && isObject(p.flow) && Array.isArray(p.flow.nodes) ? (p as unknown as Project) : null;
}

function readResponse(v: unknown): Response | null {
  if (!isObject(v) || typeof v.kind !== 'string') return null;
  if (v.kind === 'multiple-choice') return { kind: 'multiple-choice', choices: Array.isArray(v.choices) ? v.choices.filter((c): c is string => typeof c === 'string') : [] };
  if (v.kind === 'fill-blank') {
    const answers: Record<string, string> = {};
    if (isObject(v.answers)) for (const [k, a] of Object.entries(v.answers)) if (typeof a === 'string') setOwn(answers, k, a);
    return { kind: 'fill-blank', answers };
  }
  return v as Response;
}

type MC = { kind: 'multiple-choice'; question: string; choices: { id: string; text: string; correct?: boolean }[]; scored: boolean };
type FB = { kind: 'fill-blank'; text: string; blanks: { id: string; accept: string[] }[] };

const knownKind = (k: unknown): QuestionKind => (k === 'multiple-choice' || k === 'fill-blank' || k === 'prompt' ? k : 'other');

function judgedQuestion(i: Interaction): boolean {
  if (i.kind === 'multiple-choice') {
    const m = i as MC;
    return m.scored === true && Array.isArray(m.choices) && m.choices.some((c) => c.correct === true);
  }
  if (i.kind === 'fill-blank') {
    const f = i as FB;
    return Array.isArray(f.blanks) && f.blanks.length > 0 && f.blanks.every((b) => Array.isArray(b.accept) && b.accept.some((a) => typeof a === 'string' && a.trim() !== ''));
  }
  return false;
}

function questionText(n: FlowNode, i: Interaction): string {
  if (i.kind === 'multiple-choice' && typeof i.question === 'string') return i.question;
  if (i.kind === 'fill-blank' && typeof i.text === 'string') return i.text.replace(/\[\[[^\]]*\]\]/g, '___');
  if (i.kind === 'prompt' && typeof i.text === 'string') return i.text;
  return typeof n.name === 'string' ? n.name : '';
}

/** The project's questions: steps depth-first from the start (first exit first), then the rest. */
export function projectQuestions(project: Project): Question[] {
  const nodes = project.flow.nodes;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const order: FlowNode[] = [];
  const seen = new Set<string>();
  const stack = [project.flow.start];
  while (stack.length > 0) {
    const id = stack.pop()!;
    const n = byId.get(id);
    if (!n || seen.has(id)) continue;
    seen.add(id);
    order.push(n);
    const exits = Object.values(isObject(n.exits) ? n.exits : {}).filter((e): e is string => typeof e === 'string');
    for (let k = exits.length - 1; k >= 0; k--) stack.push(exits[k]);
  }
  for (const n of nodes) if (!seen.has(n.id)) order.push(n);
  const out: Question[] = [];
  for (const n of order) {
    if (n.type !== 'interaction' || !isObject(n.interaction)) continue;
    const i = n.interaction as Interaction;
    out.push({
      stepId: n.id,
      number: out.length + 1,
      kind: knownKind(i.kind),
      text: questionText(n, i),
      interaction: i,
      points: finite(n.points) ?? 0,
      judged: judgedQuestion(i),
      inProject: true,
    });
  }
  return out;
}

/** Letters of the n-th choice (1-based): A to Z, then AA, AB… */
export function choiceLetter(n: number): string {
  let s = '';
  for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) s = String.fromCharCode(65 + ((k - 1) % 26)) + s;
  return s;
}

function blankIds(q: Question, seen: Iterable<string>): string[] {
  if (q.interaction?.kind === 'fill-blank' && Array.isArray((q.interaction as FB).blanks)) return (q.interaction as FB).blanks.map((b) => b.id);
  return [...new Set(seen)];
}

function tryText(q: Question, r: Response | null, timeout: boolean): string {
  if (!r) return '';
  if (timeout) return translate('(time ran out)');
  if (r.kind === 'prompt') return translate('(answered)');
  if (r.kind === 'multiple-choice') {
    const choices = q.interaction?.kind === 'multiple-choice' && Array.isArray((q.interaction as MC).choices) ? (q.interaction as MC).choices : [];
    return r.choices.map((id) => choices.find((c) => c.id === id)?.text ?? id).join('; ');
  }
  if (r.kind === 'fill-blank') {
    const ids = blankIds(q, Object.keys(r.answers));
    if (ids.length === 1) return (own(r.answers, ids[0]) ?? '').trim();
    return ids.map((id, k) => `${k + 1}: ${(own(r.answers, id) ?? '').trim()}`).join('; ');
  }
  return '';
}

function judge(q: Question, r: Response | null, outcome: string | null): boolean | null {
  if (q.interaction) {
    if (!q.judged || !r) return null;
    return evaluateAnswer(q.interaction, r).correct ?? null;
  }
  return outcome === 'correct' ? true : outcome === 'incorrect' ? false : null;
}

/** Judges one typed text against one blank of a fill-in question. */
function blankJudge(q: Question, id: string): ((t: string) => boolean | null) | null {
  if (!q.judged || q.interaction?.kind !== 'fill-blank') return null;
  const f = q.interaction as FB;
  const one = { ...f, blanks: f.blanks.filter((b) => b.id === id) } as Interaction;
  return (t) => evaluateAnswer(one, { kind: 'fill-blank', answers: { [id]: t } }).correct ?? null;
}

const byTime = (a: RawAnswer, b: RawAnswer) => a.createdAt - b.createdAt || a.id.localeCompare(b.id);

/** Analyses the answers of one version (`version`), or of every version when it is null. */
export function analyseAnswers(answers: readonly RawAnswer[], project: Project | null, version: number | null = null): Analysis {
  const sorted = [...answers].sort(byTime);
  const versions = [...new Set(sorted.map((a) => a.revision))].sort((a, b) => a - b);
  const numbers = new Map<string, number>();
  for (const a of sorted) if (!numbers.has(a.viewerId)) numbers.set(a.viewerId, numbers.size + 1);

  const questions = project ? projectQuestions(project) : [];
  const byStep = new Map(questions.map((q) => [q.stepId, q]));
  const viewers = new Map<string, ViewerRecord>();
  const tries: Try[] = [];
  const attempts = new Map<string, Try[]>();

  for (const a of sorted) {
    if (version !== null && a.revision !== version) continue;
    const v = isObject(a.value) ? a.value : {};
    const response = readResponse(v.response);
    const outcome = text(v.outcome);
    const points = finite(v.points);
    const name = text(v.name)?.trim() || null;
    let viewer = viewers.get(a.viewerId);
    if (!viewer) {
      const number = numbers.get(a.viewerId)!;
      viewer = { number, name: null, label: '', firstAt: a.createdAt, lastAt: a.createdAt, finished: false };
      viewers.set(a.viewerId, viewer);
    }
    viewer.lastAt = a.createdAt;
    if (name) viewer.name = name;
    if (a.stepId === '$end') {
      viewer.finished = true;
      continue;
    }
    let q = byStep.get(a.stepId);
    if (!q) {
      q = { stepId: a.stepId, number: questions.length + 1, kind: knownKind(response?.kind), text: '', interaction: null, points: 0, judged: false, inProject: false };
      questions.push(q);
      byStep.set(q.stepId, q);
    }
    const correct = judge(q, response, outcome);
    const timeout = response?.kind === 'timeout' || outcome === 'timeout';
    const key = `${a.viewerId}\u0000${q.stepId}`;
    const earlier = attempts.get(key) ?? [];
    for (const t of earlier) t.latest = false;
    const t: Try = {
      viewer,
      question: q,
      at: a.createdAt,
      revision: a.revision,
      attempt: earlier.length + 1,
      latest: true,
      response,
      timeout,
      correct,
      points: q.interaction ? (correct === true ? q.points : 0) : (points ?? 0),
      text: tryText(q, response, timeout),
    };
    earlier.push(t);
    attempts.set(key, earlier);
    tries.push(t);
  }
  for (const v of viewers.values()) v.label = v.name ?? translate('Viewer {n}', [v.number]);

  const latest = tries.filter((t) => t.latest);
  const figures = questions.map((q) => questionFigures(q, tries.filter((t) => t.question === q), latest.filter((t) => t.question === q)));
  const perViewer = [...viewers.values()].map((viewer) => {
    const mine = latest.filter((t) => t.viewer === viewer);
    const judged = mine.filter((t) => t.correct !== null);
    return { viewer, answered: mine.length, judged: judged.length, right: judged.filter((t) => t.correct).length, points: mine.reduce((s, t) => s + t.points, 0) };
  });
  const scored = perViewer.filter((v) => v.judged > 0);
  return {
    versions,
    questions: figures,
    tries,
    viewers: perViewer,
    totals: {
      versions: versions.length,
      viewers: viewers.size,
      finished: perViewer.filter((v) => v.viewer.finished).length,
      answers: tries.length,
      averageRight: scored.length > 0 ? scored.reduce((s, v) => s + v.right / v.judged, 0) / scored.length : null,
    },
  };
}

function questionFigures(q: Question, all: Try[], latest: Try[]): QuestionFigures {
  const f: QuestionFigures = {
    question: q,
    viewers: latest.length,
    tries: all.length,
    timeouts: all.filter((t) => t.timeout).length,
    right: latest.filter((t) => t.correct === true).length,
    wrong: latest.filter((t) => t.correct === false).length,
    choices: [],
    otherPicks: 0,
    blanks: [],
  };
  if (q.kind === 'multiple-choice') {
    const picks = new Map<string, number>();
    for (const t of latest) if (t.response?.kind === 'multiple-choice') for (const id of new Set(t.response.choices)) picks.set(id, (picks.get(id) ?? 0) + 1);
    const defined = q.interaction?.kind === 'multiple-choice' && Array.isArray((q.interaction as MC).choices) ? (q.interaction as MC).choices : null;
    const list = defined ?? [...picks.keys()].map((id) => ({ id, text: id, correct: false }));
    f.choices = list.map((c, k) => ({ id: c.id, letter: choiceLetter(k + 1), text: c.text, picks: picks.get(c.id) ?? 0, correct: c.correct === true }));
    const known = new Set(list.map((c) => c.id));
    for (const [id, n] of picks) if (!known.has(id)) f.otherPicks += n;
  }
  if (q.kind === 'fill-blank') {
    const typed = latest.flatMap((t) => (t.response?.kind === 'fill-blank' ? [t.response.answers] : []));
    const ids = blankIds(q, typed.flatMap((a) => Object.keys(a)));
    f.blanks = ids.map((id, k) => {
      const texts = typed.map((a) => own(a, id) ?? '');
      return {
        id,
        label: ids.length > 1 ? translate('Blank {n}', [k + 1]) : null,
        groups: groupAnswers(texts, blankJudge(q, id)),
        empty: texts.filter((t) => t.trim() === '').length,
      };
    });
  }
  return f;
}

const oneLine = (s: string) => s.replace(/\s+/g, ' ').trim();

function columnTitle(q: Question): string {
  const t = oneLine(q.text);
  if (t === '') return `Q${q.number}`;
  return `Q${q.number}: ${t.length > 60 ? `${t.slice(0, 59).trimEnd()}…` : t}`;
}

/** The CSV rows with one row per try. */
export function rowsPerAnswer(a: Analysis): Cell[][] {
  const head = [
    translatable('Viewer'),
    translatable('Name'),
    translatable('Question'),
    translatable('Question text'),
    translatable('Answer'),
    translatable('Right'),
    translatable('Points'),
    translatable('Attempt'),
    translatable('Latest'),
    translatable('Answered at'),
    translatable('Version'),
  ].map((h) => translate(h));
  return [
    head,
    ...a.tries.map((t) => [
      t.viewer.number,
      t.viewer.name,
      t.question.number,
      t.question.inProject ? t.question.text : translate('(no longer in the project)'),
      t.text,
      t.correct,
      t.points,
      t.attempt,
      t.latest,
      new Date(t.at),
      t.revision,
    ]),
  ];
}

/** The CSV rows with one row per viewer and a column (or two) per question. */
export function rowsPerViewer(a: Analysis, perViewer: boolean): Cell[][] {
  const questions = a.questions.map((f) => f.question);
  const withRight = new Set(
    questions.filter((q) => q.judged || (!q.interaction && a.tries.some((t) => t.question === q && t.correct !== null))),
  );
  const head: Cell[] = [translate('Viewer'), translate('Name'), translate('First answer'), translate('Last answer')];
  if (perViewer) head.push(translate('Finished'), translate('Right'), translate('Out of'), translate('Points'));
  for (const q of questions) {
    head.push(columnTitle(q));
    if (withRight.has(q)) head.push(translate('Q{n} right', [q.number]));
  }
  const rows: Cell[][] = [head];
  for (const v of a.viewers) {
    const row: Cell[] = [v.viewer.number, v.viewer.name, new Date(v.viewer.firstAt), new Date(v.viewer.lastAt)];
    if (perViewer) row.push(v.viewer.finished, v.right, v.judged, v.points);
    for (const q of questions) {
      const t = a.tries.find((x) => x.latest && x.viewer === v.viewer && x.question === q);
      row.push(t?.text ?? '');
      if (withRight.has(q)) row.push(t?.correct ?? null);
    }
    rows.push(row);
  }
  return rows;
}
