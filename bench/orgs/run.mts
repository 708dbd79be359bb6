// Organisation benchmark, every figure a ratio to a baseline measured in the same run:
//  - the usage spreadsheet of 10,000 people, as a ratio to `JSON.stringify` of the same rows
//    (target ≤ 5×);
//  - the 50th "Show earlier" page of the activity record from the service stand-in, as a ratio
//    to the first page (target ≤ 1.5×).
// The People tab's time to usable against its three answers needs Chromium and isn't measured
// here.
//
//   cd web && npx tsx ../bench/orgs/run.mts [--quick]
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
  await server.close();
}
