// The agreement question: one at a time, and a superseded ask answers no.
import { describe, expect, it } from 'vitest';
import { AgreementAsk } from '../../../src/online/policy';

describe('AgreementAsk', () => {
  it('answers a superseded ask no, and the current one as told', async () => {
    const asks = new AgreementAsk();
    const first = asks.ask();
    const second = asks.ask();
    asks.answer(true);
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    // Answering with nothing asked does nothing.
    asks.answer(false);
  });
});
