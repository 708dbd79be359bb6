// The benches' big project: 200 steps (every fourth a scored question) and 500 timeline items,
// the first scene stacking 50 of them across tracks so that all of them show at once.
type Project = { flow: { nodes: unknown[]; start: string }; output: { mode: string }; assets: unknown[] };
const S = 1_000_000;

export function bigProject(newProject: (name: string) => Project): Project {
  const p = newProject('Bench');
  p.assets = Array.from({ length: 20 }, (_, n) => ({ id: `a${n}`, kind: 'video', name: `a${n}.mp4`, local: { path: `Recordings/Video/a${n}.mp4` }, duration: 600 * S, hasAudio: true }));
  const nodes = [];
  let items = 0;
  for (let n = 0; n < 200; n++) {
    const id = `s${n}`;
    const next = n < 199 ? { next: `s${n + 1}` } : {};
    if (n % 4 === 3) {
      nodes.push({ id, type: 'interaction', exits: next, backdrop: 'hold', interaction: { kind: 'multiple-choice', question: `Q${n}?`, choices: [{ id: 'a', text: 'A', correct: true }, { id: 'b', text: 'B' }], multiple: false, scored: true }, points: 1 });
      continue;
    }
    const count = n === 0 ? 50 : Math.min(5, 500 - items);
    const clips = Array.from({ length: Math.max(0, count) }, (_, k) => ({ id: `${id}c${k}`, kind: 'clip', asset: `a${k % 20}`, start: k * 2 * S, duration: 2 * S, sourceIn: k * S }));
    items += clips.length;
    const tracks = n === 0 ? clips.map((c, k) => ({ id: `${id}v${k}`, name: `V${k + 1}`, items: [{ ...c, start: 0 }], transitions: [] })) : [{ id: `${id}v`, name: 'V1', items: clips, transitions: [] }];
    nodes.push({ id, type: 'scene', name: `Scene ${n}`, exits: next, timeline: { video: tracks, audio: [], markers: [] } });
  }
  p.flow.nodes = nodes;
  p.flow.start = 's0';
  p.output.mode = 'both';
  return p;
}

/** One scene of `count` 1 s clips on four tracks, for dragging on a full timeline. */
export function longTimeline(newProject: (name: string) => Project, count: number): Project {
  const p = newProject('Drag');
  p.assets = [{ id: 'a0', kind: 'video', name: 'a0.mp4', local: { path: 'Recordings/Video/a0.mp4' }, duration: 600 * S, hasAudio: true }];
  const per = Math.ceil(count / 4);
  const video = Array.from({ length: 4 }, (_, t) => ({
    id: `v${t}`,
    name: `V${t + 1}`,
    transitions: [],
    items: Array.from({ length: Math.min(per, count - t * per) }, (_, k) => ({ id: `t${t}c${k}`, kind: 'clip', asset: 'a0', start: k * S, duration: S, sourceIn: 0 })),
  }));
  p.flow.nodes = [{ id: 's0', type: 'scene', name: 'Scene 1', exits: {}, timeline: { video, audio: [], markers: [] } }];
  p.flow.start = 's0';
  return p;
}
