// Two devices editing the same few files, offline in any interleaving, then syncing: they end
// with the same library, and no edit is lost unless an edit made on top of it replaced it.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import { startStandIn, type StandIn } from '../../../../tools/service-standin/standin.mjs';
import { makeDevice } from '../../support/syncDevice';
import { memoryStorage } from '../../support/memoryStorage';

vi.setConfig({ testTimeout: 120_000 });

let service: StandIn;
beforeAll(async () => {
  vi.stubGlobal('localStorage', memoryStorage());
  service = await startStandIn();
});
afterAll(async () => {
  await service.close();
  vi.unstubAllGlobals();
});

const PATHS = ['Scripts/a.md', 'Scripts/Talks/b.md'];
type Action = { kind: 'edit'; device: 0 | 1; path: number } | { kind: 'run'; device: 0 | 1 };

const action: fc.Arbitrary<Action> = fc.oneof(
  fc.record({ kind: fc.constant('edit' as const), device: fc.constantFrom(0 as const, 1 as const), path: fc.nat({ max: PATHS.length - 1 }) }),
  fc.record({ kind: fc.constant('run' as const), device: fc.constantFrom(0 as const, 1 as const) }),
);

describe('two devices syncing through the stand-in', () => {
  it('converge and never drop an edit that nothing was written on top of', async () => {
    let round = 0;
    await fc.assert(
      fc.asyncProperty(fc.array(action, { minLength: 1, maxLength: 10 }), async (actions) => {
        round += 1;
        const user = service.cloud.addAccount({ email: `p${round}@example.org` });
        const devices = [makeDevice(service.url, user.token, user.userId, 'One'), makeDevice(service.url, user.token, user.userId, 'Two')];
        try {
          for (const d of devices) await d.engine.run();
          const start = Date.now() - 1_000_000;
          // Both devices begin with the same synced files.
          for (const p of PATHS) await devices[0].put(p, `first ${p}`, Date.now() - start);
          for (const d of [...devices, devices[0]]) {
            d.later();
            await d.engine.run();
          }
          const superseded = new Set<string>();
          const written: string[] = [];
          let step = 0;
          for (const a of actions) {
            step += 1;
            const d = devices[a.device];
            if (a.kind === 'run') {
              d.later();
              await d.engine.run();
              continue;
            }
            const path = PATHS[a.path];
            const before = await d.read(path);
            if (before !== null) superseded.add(before);
            const text = `edit ${step} on ${a.device} of ${path}`;
            written.push(text);
            await d.put(path, text, Date.now() - (start + step * 1_000));
          }
          for (let i = 0; i < 4; i++) {
            for (const d of devices) {
              d.later();
              await d.engine.run();
            }
          }
          const [one, two] = await Promise.all(devices.map((d) => d.snapshot()));
          expect(one).toEqual(two);
          const kept = new Set(Object.values(one));
          for (const text of written) if (!superseded.has(text)) expect(kept, text).toContain(text);
          for (const d of devices) expect(d.engine.error).toBeNull();
        } finally {
          for (const d of devices) d.dispose();
        }
      }),
      { numRuns: 20 },
    );
  });
});
