// Organisation benchmark, every figure a ratio to a baseline measured in the same run:
//  - the usage spreadsheet of 10,000 people, as a ratio to `JSON.stringify` of the same rows
//    (target ≤ 5×);
//  - the 50th "Show earlier" page of the activity record from the service stand-in, as a ratio
//    to the first page (target ≤ 1.5×).
//  - the People tab of an organisation with 2,000 members and 500 invite codes in Debian's
//    Chromium against the built app (web/dist): the time from choosing the tab to its lists
//    drawn, as a ratio to fetching and reading its three JSON answers alone (target ≤ 3×).
//
//   cd web && npx vite build && npx tsx ../bench/orgs/run.mts [--quick]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startStandIn } from '../../tools/service-standin/standin.mjs';
import { webModules } from '../support/desktopPage.mts';
import type { UsageRow } from '../../web/src/online/orgs/orgTexts.ts';

const { server, load } = await webModules();
const { usageCsv } = (await load('/src/online/orgs/orgTexts.ts')) as typeof import('../../web/src/online/orgs/orgTexts.ts');

const quick = process.argv.includes('--quick');
const REPS = quick ? 5 : 15;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]!;
async function time(f: () => unknown): Promise<number> {
  const out: number[] = [];
  for (let r = 0; r < REPS; r++) {
    const t = performance.now();
    await f();
    out.push(performance.now() - t);
  }
  return median(out);
}

// --- the spreadsheet ---
const rows: UsageRow[] = Array.from({ length: 10_000 }, (_, i) => ({
  userId: `u${i}`,
  name: i % 50 === 0 ? `=cmd${i}` : i % 7 === 0 ? `Surname${i}, Given` : `Person ${i}`,
  email: `p${i}@school.edu`,
  member: i % 13 !== 0,
  files: i % 40,
  linkedFiles: i % 5,
  bytes: i * 1_234_567,
  limitBytes: i % 3 === 0 ? 5e9 : null,
  ownLimitBytes: null,
}));
const json = await time(() => JSON.stringify(rows));
const csv = await time(() => usageCsv(rows, 'Biology'));
console.log(`usage CSV of 10,000 people: ${(csv / json).toFixed(2)}× JSON.stringify of the rows (target ≤ 5×)`);

// --- the activity record ---
const service = await startStandIn();
try {
  const admin = service.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  const orgId = service.cloud.orgs.addOrg({ name: 'Biology', admins: [admin.userId] });
  const pages = 50;
  const size = service.cloud.orgs.activityPage;
  for (let i = 0; i < pages * size; i++) service.cloud.orgs.record(orgId, admin.userId, 'invite.create', null, { code: `C${i}`, maxUses: i % 30 });
  // The calls as the app makes them: the cursor URL-encoded, the answer read as JSON.
  const activity = async (before: string | null) => {
    const res = await fetch(`${service.url}/v1/orgs/${encodeURIComponent(orgId)}/activity${before ? `?before=${encodeURIComponent(before)}` : ''}`, { headers: { Authorization: `Bearer ${admin.token}` } });
    return (await res.json()) as { entries: unknown[]; next: string | null };
  };
  let cursor: string | null = null;
  for (let p = 1; p < pages; p++) cursor = (await activity(cursor)).next;
  const last = cursor;
  const first = await time(() => activity(null));
  const fiftieth = await time(() => activity(last));
  console.log(`activity, page 50 of ${pages * size} entries: ${(fiftieth / first).toFixed(2)}× the first page (target ≤ 1.5×)`);
} finally {
  await service.close();
}

// --- the People tab ---
const webRequire = createRequire(resolve(import.meta.dirname, '../../web/package.json'));
const { chromium } = webRequire('playwright-core') as typeof import('playwright-core');
const site = await startStandIn({ root: resolve(import.meta.dirname, '../../web/dist') });
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
try {
  const orgs = site.cloud.orgs;
  const admin = site.cloud.addAccount({ email: 'ada@school.edu', name: 'Ada' });
  const orgId = orgs.addOrg({ name: 'Biology', admins: [admin.userId] });
  const MEMBERS = 2_000;
  const CODES = 500;
  for (let i = 1; i < MEMBERS; i++) {
    const { userId } = site.cloud.addAccount({ email: `p${i}@school.edu`, name: `Person ${i}` });
    orgs.addMember(orgId, userId, i % 10 === 0 ? 'viewer' : 'member', i % 3 === 0 ? 'code' : 'admin', Date.now() - i * 60_000);
  }
  const org = orgs.orgs.get(orgId)!;
  for (let i = 0; i < CODES; i++) {
    const code = `BNCH-${String(i).padStart(4, '0')}-ABCD`;
    org.invites.set(code, { code, role: i % 4 ? 'member' : 'viewer', uses: i % 7, maxUses: i % 3 ? 30 : null, expiresAt: Date.now() + (i + 1) * 86_400_000, note: `Group ${i}` });
  }

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addCookies([{ name: 'qv_session', value: admin.token, domain: '127.0.0.1', path: '/' }]);
  await context.addInitScript(() => localStorage.setItem('cloud.account', JSON.stringify({ user: { userId: 'cached', email: 'ada@school.edu' } })));
  const page = await context.newPage();
  await page.goto(`${site.url}/`);
  await page.locator('[data-testid="account-menu-button"]').filter({ hasNotText: 'Sign in' }).waitFor({ timeout: 60_000 });
  await page.locator('[data-testid="account-menu-button"]').click();
  await page.locator('[data-testid="account-menu"] sl-menu-item', { hasText: 'Biology' }).first().click();
  await page.locator('[data-testid="org-view"] sl-tab[panel="people"]').waitFor();

  // Both measured in the page: from the tab's click until every member and code row is in the
  // document and a frame with them has been drawn; and the three answers fetched and read.
  // Usable: the first screenful of rows (60) and the form for codes are in the document, styled
  // and laid out; the rest follow a batch per frame. Whole: every row drawn.
  // (A string, so that the bundler's helpers stay out of the page.)
  const tab = () =>
    page.evaluate(`new Promise((done) => {
      const q = (s) => document.querySelector(s);
      const count = (s) => document.querySelectorAll(s).length;
      const members = () => count('[data-testid="member-row"], [data-testid="viewer-row"]');
      const t = performance.now();
      let usable = 0;
      const watch = new MutationObserver(() => {
        if (!usable && members() >= 60 && q('[data-testid="invite-make"]')) {
          // Styled and laid out: what the next frame paints.
          q('[data-testid="invite-make"]').getBoundingClientRect();
          usable = performance.now() - t;
        }
        if (members() < ${MEMBERS} || count('[data-testid="invite-row"]') < ${CODES}) return;
        watch.disconnect();
        requestAnimationFrame(() => setTimeout(() => done({ usable, whole: performance.now() - t })));
      });
      watch.observe(q('[data-testid="org-view"]'), { childList: true, subtree: true });
      q('[data-testid="org-view"] sl-tab[panel="people"]').click();
    })`) as Promise<{ usable: number; whole: number }>;
  const away = () => page.locator('[data-testid="org-view"] sl-tab[panel="overview"]').click().then(() => page.locator('[data-testid="people-tab"]').waitFor({ state: 'detached' }));
  const answers = () =>
    page.evaluate(`(async () => {
      const s = await window.quorvelServices();
      const t = performance.now();
      await Promise.all(['members', 'invites', 'domains'].map((what) => s.cloudRequest('GET', '/v1/orgs/${encodeURIComponent(orgId)}/' + what)));
      return performance.now() - t;
    })()`) as Promise<number>;
  await tab();
  await away();
  await answers();
  const usable: number[] = [];
  const whole: number[] = [];
  const fetched: number[] = [];
  for (let r = 0; r < REPS; r++) {
    fetched.push(await answers());
    const t = await tab();
    usable.push(t.usable);
    whole.push(t.whole);
    await away();
  }
  const f = median(fetched);
  console.log(`People tab, ${MEMBERS} members and ${CODES} codes: usable in ${(median(usable) / f).toFixed(2)}× fetching its three answers (target ≤ 3×); every row drawn in ${(median(whole) / f).toFixed(2)}× (answers ${f.toFixed(0)} ms)`);
  await context.close();
} finally {
  await browser.close();
  await site.close();
  await server.close();
}
