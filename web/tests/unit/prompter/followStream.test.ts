// The Follower finds exact runs and far jumps through an index and scores
// each heard word once per update; a plain transcription of the rules must
// give the same position after every update of a simulated reading.
import { describe, expect, it } from 'vitest';
import { Follower } from '../../../src/prompter/follow';
import { heardWords, isWhiteSpace, languageProfile } from '../../../src/prompter/words';
import { makeScript, simulateReading, vocabulary } from '../../../../bench/follower/material';
import { ReferenceFollower } from '../../../../bench/follower/reference';

describe('Follower against the plain rules', () => {
  it.each([
    ['en', 1],
    ['en', 2],
    ['fr', 3],
  ])('matches event for event (%s, seed %i)', (lang, seed) => {
    const profile = languageProfile(lang);
    const vocab = vocabulary(seed);
    const model = makeScript(2500, vocab, seed);
    const reading = simulateReading(model, vocab, seed, {
      wordErrorRate: 0.12,
      fillerRate: 0.05,
      skipsPerThousand: 3,
      rereadsPerThousand: 3,
      adlibsPerThousand: 4,
      cutPartialRate: 0.3,
    });
    const fast = new Follower(model.words, profile, model.names);
    const plain = new ReferenceFollower(model.words, profile, model.names);
    let moved = 0;
    reading.events.forEach((event, i) => {
      const heard = heardWords(event.text, profile);
      const a = fast.update(heard);
      const b = plain.update(heard);
      if (fast.position !== plain.position || a !== b) {
        throw new Error(`event ${i}: ${fast.position} vs ${plain.position} for "${event.text}"`);
      }
      if (a) moved++;
    });
    expect(moved).toBeGreaterThan(reading.events.length / 3);
    expect(reading.disruptions.length).toBeGreaterThanOrEqual(10);
  });

  it('matches on phrases written by a caller far from the position', () => {
    const vocab = vocabulary(4);
    const model = makeScript(3000, vocab, 4);
    const fast = new Follower(model.words, languageProfile('en'), model.names);
    const plain = new ReferenceFollower(model.words, languageProfile('en'), model.names);
    for (let k = 7; k < model.words.length; k += 37) {
      fast.position = plain.position = (k * 7919) % model.words.length;
      const heard = model.words.slice(k - 7, k + 1);
      fast.update(heard);
      plain.update(heard);
      expect(fast.position).toBe(plain.position);
    }
  });
});

describe('isWhiteSpace', () => {
  it('agrees with the Unicode white space the tokens are split at', () => {
    const re = /[\t\n\v\f\r\u0085\u2028\u2029\p{Zs}]/u;
    const differing: string[] = [];
    for (let c = 0; c < 0x10000; c++) if (isWhiteSpace(c) !== re.test(String.fromCharCode(c))) differing.push(c.toString(16));
    expect(differing).toEqual([]);
  });
});
