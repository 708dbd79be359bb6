// The author's side of script links against the stand-in: sharing over an existing link, the
// new-comment count and its seen mark, and a renamed script's link following once.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn, type StandIn } from '../../../../../tools/service-standin/standin.mjs';
import { createCloudClient, type CloudRequest } from '../../../../src/online/client';
import { ScriptComments, scriptLinkCalls } from '../../../../src/online/share/scriptShare.svelte';
import { memoryStorage } from '../../../support/memoryStorage';

let service: StandIn;
let sent: { method: string; path: string; body: unknown }[];
let request: CloudRequest;
let storage: Storage;
let periods: number[];

beforeEach(async () => {
  service = await startStandIn();
  const owner = service.cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  const client = createCloudClient({ base: service.url, token: async () => owner.token, sendVersion: false });
  sent = [];
  request = ((method: string, path: string, body?: unknown) => {
    sent.push({ method, path, body });
    return client(method, path, body);
  }) as CloudRequest;
  storage = memoryStorage() as Storage;
  periods = [];
});
afterEach(async () => {
  await service.close();
});

const editorState = () =>
  new ScriptComments(scriptLinkCalls(request), () => storage, (_task, period) => {
    periods.push(period);
    return () => {};
  });

const readerComment = async (token: string, text: string) => {
  const res = await fetch(`${service.url}/v1/script-links/${token}/comments`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text, name: 'Vera', website: '', revision: 1, quote: 'Hello', anchor: { start: 0, end: 5 } }),
  });
  expect(res.ok).toBe(true);
};

describe('a shared script in the editor', () => {
  it('updates the existing link when the script already has one', async () => {
    const first = await editorState().calls.share({ text: 'Hello world', title: 'Talk', scriptPath: 'Scripts/Talk.md', emailComments: true });
    const again = await editorState().calls.share({ text: 'Hello there', title: 'Talk 2', scriptPath: 'Scripts/Talk.md', emailComments: true });
    expect(again).toMatchObject({ token: first.token, text: 'Hello there', title: 'Talk 2', revision: 2 });
    expect(sent.map((s) => s.method)).toEqual(['POST', 'POST', 'PUT']);
  });

  it('counts a reader’s comment as new until the panel is opened, and remembers that across openings', async () => {
    const state = editorState();
    state.hold(await state.calls.share({ text: 'Hello world', title: 'Talk', scriptPath: 'Scripts/Talk.md', emailComments: false }));
    await readerComment(state.link!.token, 'Nice start');
    await state.load();
    expect(state.counts).toEqual({ fresh: 1, open: 1 });
    expect(periods.at(-1)).toBe(60_000);

    state.setPanel(true);
    await state.load();
    expect(state.counts).toEqual({ fresh: 0, open: 1 });
    expect(periods.at(-1)).toBe(15_000);

    const reopened = editorState();
    await reopened.open('Scripts/Talk.md');
    await reopened.load();
    expect(reopened.counts).toEqual({ fresh: 0, open: 1 });
    await readerComment(state.link!.token, 'And another');
    await reopened.load();
    expect(reopened.counts.fresh).toBe(1);
  });

  it('sends a renamed script’s new path once and leaves the shared copy alone', async () => {
    const state = editorState();
    await state.calls.share({ text: 'Hello world', title: 'Talk', scriptPath: 'Scripts/Talk.md', emailComments: true });
    await state.open('Scripts/Talk.md');
    sent = [];
    await state.moved('Scripts/Final talk.md');
    await state.moved('Scripts/Final talk.md');
    expect(sent.map((s) => [s.method, s.body])).toEqual([['PUT', { scriptPath: 'Scripts/Final talk.md' }]]);
    const kept = [...service.cloud.links.scripts.values()][0];
    expect([kept.scriptPath, kept.revision, kept.text]).toEqual(['Scripts/Final talk.md', 1, 'Hello world']);
  });

  it('finds no link for a script that was never shared, and none while signed out', async () => {
    const state = editorState();
    await state.open('Scripts/Other.md');
    expect(state.link).toBeNull();
    await state.open(null);
    expect(sent.filter((s) => s.method === 'GET' && s.path.includes('scriptPath'))).toHaveLength(1);
  });
});
