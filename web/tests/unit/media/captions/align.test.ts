// Captions from a script: alignment of script words to heard words, the places where they
// part, the wrong-script rule, and the check of captions against the speech.
import { describe, expect, it } from 'vitest';
import { alignScript, alignStretch, anchorPairs, fitOf, scriptSide } from '../../../../src/media/captions/align';
import { checkAgainstSpeech, checkTokens, uncoveredSpeech } from '../../../../src/media/captions/speechCheck';
import { buildCues } from '../../../../src/media/captions/cues';
import type { Transcript } from '../../../../src/media/captions/sidecars';
import { languageProfile } from '../../../../src/prompter/words';

/** A transcript of the words, 0.4 s each with 0.1 s between; `pause` adds silence before word i. */
function transcript(text: string, pause: Record<number, number> = {}, language = 'en'): Transcript {
  let t = 0;
  const words = text.split(/\s+/).filter(Boolean).map((w, i) => {
    t += pause[i] ?? 0;
    const word = { start: t, end: t + 0.4, text: ` ${w}`, probability: 0.9 };
    t += 0.5;
    return word;
  });
  return { language, duration: t, segments: [{ start: 0, end: t, text, words }] };
}

const SCRIPT = 'Good morning everyone, and welcome to the show. Today we talk about rivers and the towns that grew beside them. Then we look at bridges.';

describe('aligning a script', () => {
  it('captions in the script\'s words with the heard times', () => {
    const heard = transcript('good morning everyone and welcome to the show today we talk about rivers and the towns that grew beside them then we look at bridges');
    const a = alignScript(scriptSide(SCRIPT, 'a.txt'), heard);
    expect(a.fit).toBe(1);
    expect(a.unspoken).toBe(0);
    expect(a.places).toEqual([]);
    expect(a.words.map((w) => w.text).join(' ')).toBe(SCRIPT);
    expect(a.words.every((w) => w.source === 'script')).toBe(true);
    expect(buildCues(a.words)[0].text).toBe('Good morning everyone,\nand welcome to the show.');
  });

  it('leaves out what wasn\'t said, captions what was said differently or added as heard', () => {
    const heard = transcript('good morning everyone and welcome to the show so um basically we chat about lakes today we talk about rivers and the towns that grew beside them then we look at bridges');
    const a = alignScript(scriptSide(`${SCRIPT} And finally we visit the old mill by the water.`, 'a.md'), heard);
    expect(a.places.map((p) => p.kind)).toEqual(['unscripted', 'skipped']);
    expect(a.places[0].heard).toBe('so um basically we chat about lakes');
    expect(a.places[1].text).toBe('And finally we visit the old mill by the water.');
    expect(a.unscripted).toBe(7);
    expect(a.unspoken).toBe(10);
    expect(a.words.filter((w) => w.source === 'transcript').map((w) => w.text).join(' ')).toBe('so um basically we chat about lakes');
  });

  it('marks a reworded stretch and keeps notes in brackets out', () => {
    const heard = transcript('good morning everyone and welcome to the show we discuss streams plus villages nearby then we look at bridges');
    const a = alignScript(scriptSide(`[smile] ${SCRIPT}`, 'a.txt'), heard);
    expect(a.words[0].text).toBe('Good');
    const reworded = a.places.filter((p) => p.kind === 'reworded');
    expect(reworded.length).toBe(1);
    expect(reworded[0].heard).toContain('streams');
  });

  it('spreads a short unheard stretch over its gap by length', () => {
    // "the" is missing from what was heard, but there is time for it.
    const heard = transcript('good morning everyone and welcome to show today', { 6: 0.2 });
    const a = alignScript(scriptSide('Good morning everyone, and welcome to the show today', 'a.txt'), heard);
    const the = a.words.find((w) => w.text === 'the')!;
    expect(the.source).toBe('script');
    expect(the.start).toBeCloseTo(2.9, 6);
    expect(the.end).toBeCloseTo(3.2, 6);
  });

  it('judges the script wrong only from 12 heard words', () => {
    const other = 'the cat sat on a mat and looked at the dog for a long while';
    expect(alignScript(scriptSide(SCRIPT, 'a.txt'), transcript(other)).fit).toBeLessThan(0.3);
    expect(alignScript(scriptSide(SCRIPT, 'a.txt'), transcript('the cat sat on a mat and looked at it')).fit).toBeNull();
  });

  it('pairs unique anchors in one increasing chain, and aligns stretches globally', () => {
    expect(anchorPairs(['a', 'b', 'c', 'x', 'd', 'e', 'f'], ['d', 'e', 'f', 'a', 'b', 'c'])).toHaveLength(3);
    expect(anchorPairs(['a', 'b', 'c', 'a', 'b', 'c'], ['a', 'b', 'c'])).toEqual([]);
    expect(alignStretch(['river', 'banks', 'wide'], ['rivers', 'wide'], languageProfile('en'))).toEqual([
      { h: 0, s: 0 },
      { h: 2, s: 1 },
    ]);
    expect(fitOf([{ h: 0, s: 0 }, { h: 1, s: 1 }, { h: 2, s: 2 }, { h: 5, s: 9 }], 12)).toBe(0.25);
  });
});

describe('checking captions against the speech', () => {
  const heard = transcript('hello there my friend um how are you today', { 4: 0 });
  it('passes matching cues, flags others with what was heard, adds speech without a cue', () => {
    const check = checkAgainstSpeech(
      [
        { start: 0, end: 1.9, text: 'Hello there, my friend (laughs)' },
        { start: 2.5, end: 4.4, text: 'Where did the time go?' },
      ],
      heard,
    );
    expect(check.flags).toEqual([{ kind: 'mismatch', heard: 'how are you today', start: 2.5, end: 4.4 }]);
    const none = checkAgainstSpeech([], heard);
    expect(none.flags.map((f) => [f.kind, f.heard])).toEqual([['uncaptioned', 'hello there my friend um how are you today']]);
    expect(none.speechSeconds).toBeCloseTo(4.4, 6);
  });

  it('tokenises without brackets and fillers, and Han text by character', () => {
    const en = languageProfile('en');
    expect(checkTokens('Um, [music] well (sighs) OK!', en)).toEqual(['well', 'ok']);
    expect(checkTokens('你好 world', languageProfile('zh'))).toEqual(['你', '好', 'world']);
  });

  it('finds only uncovered stretches long enough to matter', () => {
    const words = transcript('a b c d e f g h i j').segments[0].words;
    expect(uncoveredSpeech([{ start: 0, end: 2 }].map((r) => ({ ...r, text: 'x' })), words).parts).toEqual([{ start: 2.5, end: 4.9 }]);
    expect(uncoveredSpeech([{ start: 0, end: 3.5, text: 'x' }], words).parts).toEqual([]);
  });
});
