// The owner's side of a share link in Chromium against the stand-in: the Account screen's
// list, the comments dialog (resolving hides a comment from viewers) and the views dialog.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useStandIn } from './standin';
import { useBrowser } from './support';

vi.setConfig({ testTimeout: 90_000 });

const browser = useBrowser();
const service = useStandIn();
let context: BrowserContext;
let page: Page;
let token = '';
let owner: { userId: string; token: string };

beforeEach(async () => {
  const s = service();
  owner = s.cloud.addAccount({ email: 'ada@example.org', password: 'long password', name: 'Ada' });
  const folder = 'shared/f1';
  const put = (key: string, bytes: Buffer, contentType: string) => {
    const id = `obj_${key.replace(/\W/g, '')}`;
    s.cloud.objects.set(id, { id, key: `${folder}/${key}`, owner: owner.userId, bytes, size: bytes.length, contentType } as never);
    return id;
  };
  put('a.mp3', Buffer.from('ID3'), 'audio/mpeg');
  const manifestId = put('manifest.json', Buffer.from(JSON.stringify({ version: 1, kind: 'video', title: 'Sermon', media: [`${folder}/a.mp3`], video: { key: `${folder}/a.mp3`, contentType: 'audio/mpeg', size: 3 } })), 'application/json');
  const call = async (method: string, path: string, body?: unknown, auth = owner.token) =>
    (await fetch(s.url + path, { method, headers: { ...(auth ? { Authorization: `Bearer ${auth}` } : {}), 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })).json().catch(() => null);
  token = ((await call('POST', '/v1/links', { manifestObjectId: manifestId, title: 'Sermon' })) as { token: string }).token;
  await call('PUT', `/v1/links/${token}/comments`, { commentsOn: true });
  await call('POST', `/v1/links/${token}/comments`, { name: 'Vera', text: 'Lovely at twelve', at: 12_000, parentId: null, website: '' }, '');
  await call('POST', `/v1/links/${token}/comments`, { name: 'Bot', text: 'spam', parentId: null, website: 'http://spam.example' }, '');
  const view = (await call('POST', `/v1/links/${token}/views`, { revision: 1, kind: 'video', source: 'link', device: 'phone', duration: 60 }, '')) as { id: string };
  await call('PUT', `/v1/links/${token}/views/${view.id}`, { watched: 42, furthest: 45, completed: false }, '');

  context = await browser().newContext();
  page = await context.newPage();
  await page.goto(`${s.url}/`);
  await page.waitForSelector('#app > *', { timeout: 30_000 });
  await page.locator('[data-testid="account-menu-button"]').click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Sign in' }).click();
  await page.locator('[data-testid="sign-in-email"] input').fill('ada@example.org');
  await page.locator('[data-testid="sign-in-password"] input').fill('long password');
  await page.locator('[data-testid="sign-in-send"]').click();
  await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Account' }).click();
  await page.locator('sl-tab[panel="files"]').click();
  await page.locator('[data-testid="link-list"]', { hasText: 'Sermon' }).waitFor();
});
afterEach(async () => {
  await context.close();
});

const viewerComments = async () =>
  ((await (await fetch(`${service().url}/v1/links/${token}/comments`)).json()) as { comments: { text: string }[] }).comments.map((c) => c.text);

describe('the owner of a link', () => {
  it('sees a viewer’s comment at 0:12 and resolving it hides it from viewers; the trap-filled one never arrived', async () => {
    await page.locator('[data-testid="link-list"] button', { hasText: 'Comments' }).click();
    const dialog = page.locator('[data-testid="link-comments-dialog"]');
    await dialog.locator('[data-testid="open-comments"]', { hasText: 'Lovely at twelve' }).waitFor();
    expect(await dialog.locator('[data-testid="open-comments"]').textContent()).toContain('At 0:12');
    expect(await dialog.textContent()).not.toContain('spam');
    expect(await viewerComments()).toEqual(['Lovely at twelve']);
    await dialog.locator('[data-testid="resolve"]').click();
    await expect.poll(() => dialog.textContent()).toContain('No open comments.');
    expect(await viewerComments()).toEqual([]);
  });

  it('sees the views with the seconds watched', async () => {
    await page.locator('[data-testid="link-list"] button', { hasText: 'Views' }).click();
    const tiles = page.locator('[data-testid="views-tiles"]');
    await tiles.waitFor();
    expect(await page.locator('[data-testid="views-watched"]').textContent()).toBe('42 s');
    expect(await tiles.textContent()).toContain('70%');
    // One viewer reached 0:45 of 1:00: the quarter points give the share before and after.
    expect(await page.locator('[data-testid="kept-note"]').textContent()).toBe('100% were still watching at 0:18; 0% at 0:48.');
  });

  it('turns a link off, after which it stops playing', async () => {
    await page.locator('[data-testid="turn-off"]').click();
    await page.locator('[data-testid="turn-off-confirm"]').click();
    await expect.poll(() => page.locator('[data-testid="share-links"]').textContent()).toContain('No links yet.');
    expect((await fetch(`${service().url}/v1/links/${token}`)).status).toBe(410);
  });

  it('cleans up links not watched in 90 days', async () => {
    const link = service().cloud.links.links.get(token)!;
    link.createdAt = Date.now() - 100 * 86_400_000;
    link.lastViewedAt = Date.now() - 95 * 86_400_000;
    await page.reload();
    await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).click();
    await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Account' }).click();
    await page.locator('sl-tab[panel="files"]').click();
    await page.locator('[data-testid="link-list"]', { hasText: 'Sermon' }).waitFor();
    await page.locator('[data-testid="clean-up-open"]').click();
    await page.locator('[data-testid="clean-up-act"]', { hasText: 'Turn off 1 link' }).click();
    await expect.poll(() => link.revokedAt ?? null).not.toBeNull();
    await expect.poll(() => page.locator('[data-testid="share-links"]').textContent()).toContain('No links yet.');
  });

  it('reads the answers of a project link over several pages, judged against its questions', async () => {
    const s = service();
    const project = {
      flow: {
        start: 'q1',
        viewer: { keepAnswers: true },
        variables: [],
        nodes: [
          { id: 'q1', type: 'interaction', backdrop: 'hold', points: 1, exits: { answered: 'q2' }, interaction: { kind: 'multiple-choice', question: 'Pick one', choices: [{ id: 'a', text: 'Apples', correct: true }, { id: 'b', text: 'Pears' }], multiple: false, scored: true } },
          { id: 'q2', type: 'interaction', backdrop: 'hold', exits: {}, interaction: { kind: 'fill-blank', text: 'Capital: [[c]]', blanks: [{ id: 'c', accept: ['Paris'] }] } },
        ],
      },
    };
    const bytes = Buffer.from(JSON.stringify({ version: 1, kind: 'project', title: 'Quiz', media: [], project }));
    s.cloud.objects.set('obj_quiz', { id: 'obj_quiz', key: 'shared/q/manifest.json', owner: owner.userId, bytes, size: bytes.length, contentType: 'application/json' });
    const made = await fetch(`${s.url}/v1/links`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${owner.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ manifestObjectId: 'obj_quiz', title: 'Quiz', projectId: 'p1' }),
    }).then((r) => r.json() as Promise<{ token: string }>);
    // 1,200 viewers pick a choice (two pages of answers); five of them type a capital.
    const answers = Array.from({ length: 1200 }, (_, k) => ({ viewerId: `anon:${k}`, stepId: 'q1', createdAt: 1_000 + k, value: { response: { kind: 'multiple-choice', choices: [k % 4 === 0 ? 'b' : 'a'] } } }));
    ['Paris', 'paris ', 'París', 'Pari', 'Rome'].forEach((text, k) =>
      answers.push({ viewerId: `anon:${k}`, stepId: 'q2', createdAt: 10_000 + k, value: { response: { kind: 'fill-blank', answers: { c: text } } } } as never),
    );
    s.cloud.links.addAnswers(made.token, answers);

    await page.reload();
    await page.locator('[data-testid="account-menu-button"]', { hasText: 'Ada' }).click();
    await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Account' }).click();
    await page.locator('sl-tab[panel="files"]').click();
    await page.locator('[data-testid="link-list"] button', { hasText: 'Answers to Quiz' }).click();
    const dialog = page.locator('[data-testid="answers-dialog"]');
    const tiles = dialog.locator('[data-testid="answers-tiles"]');
    await tiles.waitFor();
    expect(await tiles.textContent()).toMatch(/Viewers\s*1,200.*Answers\s*1,205.*Average right\s*75%/s);
    const [choice, typed] = await dialog.locator('[data-testid="answer-question"]').all();
    expect(await choice.textContent()).toContain('900 of 1,200 right');
    expect(await choice.textContent()).toMatch(/A\s*Apples\s*right answer\s*900 picks \(75%\)/);
    const groups = typed.locator('[data-testid="answer-group"]');
    // Only exact answers (after case and spacing) are right, and right never joins wrong.
    expect(await groups.allTextContents()).toEqual([
      expect.stringMatching(/^\s*Paris\s*right\s*2 viewers\s*Typed 2 ways/),
      expect.stringMatching(/^\s*París\s*wrong\s*2 viewers\s*Typed 2 ways/),
      expect.stringMatching(/^\s*Rome\s*wrong\s*1 viewer\s*$/),
    ]);
  });
});
