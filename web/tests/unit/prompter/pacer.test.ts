import { describe, expect, it } from 'vitest';
import { Pacer, pacerDefaults, pacerOptionsFromSettings } from '../../../src/prompter/pacer';

const ones = (n = 40) => new Array<number>(n).fill(1);

/** Hears words 0..3 at 400 ms intervals: 150 words a minute. */
function steady(options = pacerDefaults, weights = ones()): Pacer {
  const p = new Pacer(weights, options);
  for (let k = 0; k <= 3; k++) p.heard(k, k * 400);
  return p;
}

const perMinute = (p: Pacer) => Math.round(p.readingRate * 60000 * 1000) / 1000;

describe('Pacer', () => {
  it('shows nothing before the first heard word', () => {
    const p = new Pacer(ones());
    expect(p.at(0)).toBe(-1);
    expect(p.nextChange(0)).toBeNull();
  });

  it('runs one word ahead at the defaults and settles back', () => {
    const p = steady();
    expect(perMinute(p)).toBe(150);
    expect(p.at(1200)).toBe(4);
    expect(p.nextChange(1200)).toBe(3000);
    expect(p.at(4199)).toBe(4);
    expect(p.at(4200)).toBe(3);
    expect(p.nextChange(4200)).toBeNull();
  });

  it('runs further with a longer lead, step by step', () => {
    const p = steady({ ...pacerDefaults, lead: 3 });
    expect(p.at(1200)).toBe(4);
    expect(p.nextChange(1200)).toBeCloseTo(100, 6);
    expect(p.at(1300)).toBe(5);
    expect(p.nextChange(1300)).toBeCloseTo(400, 6);
    expect(p.at(1700)).toBe(6);
    expect(p.nextChange(1700)).toBe(2500); // only settling is left
    expect(p.at(4200)).toBe(3);
  });

  it('never passes an unheard stop word', () => {
    const weights = [1, 1, 1, 1, 2.2, 1, 1, 1, 1];
    const p = steady({ ...pacerDefaults, lead: 3 }, weights);
    expect(p.at(1200)).toBe(4);
    expect(p.at(2100)).toBe(4);
    expect(p.nextChange(2100)).toBe(2100); // settling at 4200
  });

  it('stays on the heard word with lead 0', () => {
    const p = steady({ ...pacerDefaults, lead: 0 });
    for (const t of [1200, 1500, 2000, 5000]) expect(p.at(t)).toBe(3);
    expect(p.nextChange(1200)).toBeNull();
  });

  it('never goes back with settleMs 0', () => {
    const p = steady({ ...pacerDefaults, settleMs: 0 });
    expect(p.at(1200)).toBe(4);
    expect(p.at(60000)).toBe(4);
    expect(p.nextChange(60000)).toBeNull();
  });

  it.each([
    // words heard, over ms, words a minute
    [3, 2500, 0],
    [3, 2250, 80],
    [6, 1000, 260],
  ])('%i words in %i ms give %i words a minute', (words, ms, wpm) => {
    const p = new Pacer(ones());
    for (let k = 0; k <= words; k++) p.heard(k, (k * ms) / words);
    expect(perMinute(p)).toBe(wpm);
  });

  it('needs 800 ms and 3 words of samples for a rate', () => {
    const p = new Pacer(ones());
    p.heard(0, 0);
    p.heard(1, 300);
    p.heard(2, 600);
    p.heard(3, 700);
    expect(p.readingRate).toBe(0);
    p.heard(4, 1000);
    expect(perMinute(p)).toBe(240);
  });

  it('treats moves back and long steps as jumps that keep the rate', () => {
    const back = steady();
    back.heard(2, 1300);
    expect(back.rateSamples).toEqual([{ position: 2, time: 1300 }]);
    expect(perMinute(back)).toBe(150);
    expect(back.at(1300)).toBe(3); // back to 2 and one ahead at the old rate
    const ahead = steady();
    ahead.heard(12, 1300);
    expect(ahead.rateSamples).toEqual([{ position: 12, time: 1300 }]);
    expect(ahead.at(1300)).toBe(13);
  });

  it('keeps the run-ahead word after a pause until settling', () => {
    const p = steady();
    expect(p.at(1200)).toBe(4);
    p.paused();
    expect(p.at(1500)).toBe(4);
    expect(p.nextChange(1500)).toBe(2700);
    expect(p.at(4200)).toBe(3);
    // A pause before running ahead keeps the heard word.
    const q = steady();
    q.paused();
    expect(q.at(1200)).toBe(3);
    expect(q.nextChange(1200)).toBeNull();
  });

  it('stops running ahead after a move by hand', () => {
    const p = steady();
    p.heard(20, 1300, true);
    expect(p.isPaused).toBe(true);
    expect(p.at(1400)).toBe(20);
    expect(p.rateSamples).toEqual([]);
    p.heard(21, 1500);
    expect(p.at(1500)).toBe(22);
  });

  it('starts new samples after a gap but keeps the old rate', () => {
    const p = steady();
    p.heard(4, 3000); // 1,800 ms after the newest sample
    expect(p.rateSamples).toEqual([{ position: 4, time: 3000 }]);
    expect(perMinute(p)).toBe(150);
    p.heard(5, 3100);
    p.heard(6, 3200);
    p.heard(7, 3900);
    expect(perMinute(p)).toBe(200);
  });

  it('forgets samples older than five seconds', () => {
    const p = new Pacer(ones(100));
    for (let k = 0; k <= 15; k++) p.heard(k, k * 400);
    expect(p.rateSamples[0]).toEqual({ position: 3, time: 1200 }); // 6,000 − 1,200 = 4,800
    p.heard(16, 6200);
    expect(p.rateSamples[0]).toEqual({ position: 3, time: 1200 }); // exactly 5,000 older: kept
    p.heard(17, 6201);
    expect(p.rateSamples[0]).toEqual({ position: 4, time: 1600 });
  });

  it('counts missing weights as 1 and shows positions beyond them', () => {
    const p = new Pacer([1, 1]);
    expect(p.weightBetween(-3, 5)).toBe(5);
    p.heard(7, 0);
    expect(p.at(0)).toBe(7);
  });

  it('takes its options from the follow settings', () => {
    expect(pacerOptionsFromSettings({ followLead: 2, followHeadStartMs: 350, followCoastMs: 500, followSettleMs: 0 })).toEqual({
      lead: 2,
      headStartMs: 350,
      coastMs: 500,
      settleMs: 0,
    });
  });
});
