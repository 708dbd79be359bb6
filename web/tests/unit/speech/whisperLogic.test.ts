// The in-page whisper engine's own rules: resampling, segmentation, text clean-up, the file
// windows and their segments, language codes and download progress.
import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { SampleChunks, SincResampler } from '../../../src/speech/whisper/resampler';
import { Segmenter } from '../../../src/speech/whisper/segmenter';
import { cleanRecognizedText } from '../../../src/speech/whisper/cleanup';
import { round2, tokensToSegments, windowAdvance, type TimedToken } from '../../../src/speech/whisper/windows';
import { downloadProgress, toWhisperLanguage, whisperModel } from '../../../src/speech/whisper/model';
import { onnxThreads } from '../../../src/speech/whisper/threads';
import { joinIntoParagraphs, endsSentence } from '../../../src/speech/transcripts/paragraphs';
import { parseVtt as parseVttCues } from '../../../src/media/captions/vtt';

const sine = (n: number, amp: number, rate = 16_000, hz = 300) => Float32Array.from({ length: n }, (_, i) => amp * Math.sin((2 * Math.PI * hz * i) / rate));
const quiet = (n: number) => new Float32Array(n);

describe('resampling to 16 kHz', () => {
  it('passes 16 kHz through unchanged', () => {
    const r = new SincResampler(16_000);
    const input = sine(1000, 0.5);
    expect(r.push(input)).toEqual(input);
    expect(r.finish()).toHaveLength(0);
  });

  it('makes each output once the half width beyond it has arrived, and keeps a tone', () => {
    const r = new SincResampler(48_000);
    expect(r.halfWidth).toBe(48);
    // Output k sits at input 3k and needs input up to 3k + 48.
    expect(r.push(sine(48, 0.5, 48_000))).toHaveLength(0);
    expect(r.push(sine(1, 0.5, 48_000))).toHaveLength(1);
    const whole = new SincResampler(48_000);
    const out = new SampleChunks();
    const input = sine(48_000, 0.5, 48_000);
    for (let at = 0; at < input.length; at += 4_800) out.add(whole.push(input.subarray(at, at + 4_800)));
    out.add(whole.finish());
    const joined = out.join();
    expect(joined.length).toBe(16_000);
    // Away from the edges the 300 Hz tone comes through at its level (the kernel is unnormalised: within 10 %).
    const expected = sine(16_000, 0.5);
    let peak = 0;
    for (let i = 1000; i < 15_000; i++) peak = Math.max(peak, Math.abs(joined[i] - expected[i]));
    expect(peak).toBeLessThan(0.05);
    expect(new SincResampler(44_100).halfWidth).toBe(45);
  });
});

function recorder() {
  const events: string[] = [];
  return { events, sink: { partial: (t: string) => events.push(`partial:${t}`), final: (t: string) => events.push(`final:${t}`) } };
}

describe('cutting speech into utterances', () => {
  it('holds at most half a second of silence and sends nothing', async () => {
    const s = new Segmenter();
    const { events, sink } = recorder();
    for (let i = 0; i < 10; i++) await s.tick(quiet(3_000), async () => 'x', sink);
    expect(s.held).toBeLessThanOrEqual(8_000);
    expect(s.noiseFloor).toBe(0.0001);
    expect(events).toEqual([]);
  });

  it('sends changed partials, then the final after 0.7 s of quiet; an empty last text keeps the partial', async () => {
    const s = new Segmenter();
    const { events, sink } = recorder();
    const texts = ['hello', 'hello', 'hello world', ''];
    const recognize = async () => texts.shift() ?? '';
    await s.tick(quiet(8_000), recognize, sink);
    await s.tick(sine(4_000, 0.3), recognize, sink);
    await s.tick(sine(1_600, 0.3), recognize, sink);
    await s.tick(sine(1_600, 0.3), recognize, sink);
    await s.tick(quiet(11_200), recognize, sink);
    expect(events).toEqual(['partial:hello', 'partial:hello world', 'final:hello world']);
    expect(s.speaking).toBe(false);
  });

  it('cuts a long utterance at its quietest moment and finals each stretch', async () => {
    const s = new Segmenter();
    const { events, sink } = recorder();
    const lengths: number[] = [];
    const recognize = async (x: Float32Array) => {
      lengths.push(x.length);
      return `n${lengths.length}`;
    };
    const speech = sine(100_000, 0.3);
    speech.fill(0, 90_000, 90_800); // a quiet 50 ms inside the last 1.5 s
    await s.tick(speech, recognize, sink);
    expect(events).toEqual(['final:n1']);
    expect(lengths[0]).toBe(90_400);
    expect(s.held).toBe(100_000 - 90_400);
  });

  it('a failing recognition rejects and leaves the audio for the next pass', async () => {
    const s = new Segmenter();
    const { sink } = recorder();
    await expect(s.tick(sine(9_000, 0.3), async () => { throw new Error('boom'); }, sink)).rejects.toThrow('boom');
    expect(s.held).toBe(9_000);
  });

  it('flushes the last utterance at the stop only past a quarter second', async () => {
    const s = new Segmenter();
    const { events, sink } = recorder();
    await s.tick(sine(3_000, 0.3), async () => 'never', sink);
    await s.flush(async () => 'too short', sink);
    expect(events).toEqual([]);
    await s.tick(sine(9_000, 0.3), async () => 'partial', sink);
    await s.flush(async () => 'spoken', sink);
    expect(events).toEqual(['partial:partial', 'final:spoken']);
  });
});

describe('cleaning a recognised text', () => {
  it.each([
    ['[BLANK_AUDIO]', ''],
    ['(laughs) Hello [music] world', 'Hello world'],
    ['a (b] c', 'a c'],
    ['Hello)', 'Hello)'],
    ['the the the cat', 'the'],
    ['one two one two one two', 'one two'],
    ['a b c d e a b c d e', 'a b c d e'],
    ['Thank you. Thank you. Thank you.', 'Thank you.'],
    ['Thank you. thank you THANK YOU!', 'Thank you.'],
    ['The the, the!', 'The'],
    ['Hi -- -- --', 'Hi --'],
    ['  spaced\u00A0\tout  ', 'spaced out'],
  ])('%s', (raw, clean) => expect(cleanRecognizedText(raw)).toBe(clean));
});

describe('file windows', () => {
  const TS = 50_364;
  it('advances a whole window when it ends complete or has no segment pair, else to the last complete segment', () => {
    expect(windowAdvance([], 3_000, TS)).toEqual({ advance: 3_000, keep: 0 });
    expect(windowAdvance([10, 11], 3_000, TS)).toEqual({ advance: 3_000, keep: 2 });
    // <0.00> a b <1.00><1.00> c <2.00> : ends single -> whole window
    expect(windowAdvance([TS, 1, 2, TS + 50, TS + 50, 3, TS + 100], 3_000, TS)).toEqual({ advance: 3_000, keep: 7 });
    // an unfinished last segment beginning at 28.4 s
    expect(windowAdvance([TS, 1, TS + 1420, TS + 1420, 2, 3], 3_000, TS)).toEqual({ advance: 2_840, keep: 3 });
    expect(windowAdvance([TS, TS, 5], 3_000, TS)).toEqual({ advance: 2, keep: 1 });
  });

  const words: Record<number, string> = { 1: ' Hello', 2: ' wor', 3: 'ld', 4: ' [Music]', 5: ' again', 6: ' (laughs)' };
  const text = { timestampBegin: TS, endOfText: 50_257, decode: (ids: number[]) => ids.map((i) => words[i] ?? '').join('') };
  const tok = (id: number, time: number): TimedToken => ({ id, time });

  it('joins tokens into words and words into segments, leaving out sound labels', () => {
    const segments = tokensToSegments(
      [tok(TS, 30), tok(1, 30.1), tok(2, 30.5), tok(3, 30.8), tok(TS + 60, 31.2), tok(TS + 60, 31.2), tok(4, 31.3), tok(TS + 100, 32), tok(TS + 100, 32), tok(5, 32.1), tok(6, 32.4)],
      30,
      text,
    );
    expect(segments).toEqual([
      { start: 30, end: 31.2, text: 'Hello world', words: [{ start: 30.1, end: 30.5, text: 'Hello', probability: 1 }, { start: 30.5, end: 31.2, text: 'world', probability: 1 }] },
      { start: 32, end: 32.4, text: 'again', words: [{ start: 32.1, end: 32.4, text: 'again', probability: 1 }] },
    ]);
  });

  it('rounds halves up at the hundredth', () => {
    expect([round2(0.125), round2(1.005 + 1e-12), round2(2.004)]).toEqual([0.13, 1.01, 2]);
  });
});

describe('languages, threads and progress', () => {
  it.each([
    ['de-CH', 'de'], ['fil-PH', 'tl'], ['xx', 'xx'], ['nb-NO', 'no'], ['yue-CN', 'zh'], ['iw', 'he'], ['EN_gb', 'en'], ['-x', 'en'],
  ])('%s -> %s', (tag, code) => expect(toWhisperLanguage(tag)).toBe(code));

  it('uses all processors but one, at most 8, and one without cross-origin isolation', () => {
    expect([onnxThreads(16, true), onnxThreads(4, true), onnxThreads(1, true), onnxThreads(undefined, true), onnxThreads(16, false)]).toEqual([8, 3, 1, 3, 1]);
  });

  it('reports nothing before a download starts, then the sum over files against the known size', () => {
    const got: [number, number][] = [];
    const feed = downloadProgress(whisperModel, (l, t) => got.push([l, t]));
    feed({ status: 'progress', file: 'config.json', loaded: 10, total: 10 });
    feed({ status: 'download', file: 'onnx/encoder_model.onnx' });
    feed({ status: 'progress', file: 'onnx/encoder_model.onnx', loaded: 5, total: 200_000_000 });
    feed({ status: 'progress', file: 'tokenizer.json', loaded: 7 });
    expect(got).toEqual([[5, 200_000_000], [12, 200_000_000]]);
    const small = downloadProgress(whisperModel, (l, t) => got.push([l, t]));
    small({ status: 'download', file: 'a' });
    small({ status: 'progress', file: 'a', loaded: 1, total: 2 });
    expect(got.at(-1)).toEqual([1, whisperModel.bytes]);
  });
});

describe('paragraphs of timed text', () => {
  const item = (start: number, end: number, text: string) => ({ start, end, text });
  const words = (n: number, last = '.') => Array.from({ length: n }, (_, i) => `w${i}`).join(' ') + last;

  it.each([
    ['1.4 s apart stay together', [item(0, 1, 'One.'), item(2.4, 3, 'Two.')], 'One. Two.'],
    ['1.5 s apart part', [item(0, 1, 'One.'), item(2.5, 3, 'Two.')], 'One.\n\nTwo.'],
    ['79 words ending a sentence go on', [item(0, 1, words(79)), item(1, 2, 'Next.')], `${words(79)} Next.`],
    ['80 words ending a sentence part', [item(0, 1, words(80)), item(1, 2, 'Next.')], `${words(80)}\n\nNext.`],
    ['a closing quote after the stop ends it', [item(0, 1, words(80, '.\u201D')), item(1, 2, 'Next.')], `${words(80, '.\u201D')}\n\nNext.`],
    ['a comma does not', [item(0, 1, words(200, ',')), item(1, 2, 'Next.')], `${words(200, ',')} Next.`],
    ['blank items neither part nor count', [item(0, 1, 'One.'), item(1.2, 5, '  '), item(2.4, 3, 'Two\n  too.')], 'One. Two too.'],
    ['nothing', [], ''],
  ])('%s', (_name, items, text) => expect(joinIntoParagraphs(items)).toBe(text));

  it('knows sentence ends', () => {
    expect(['Yes.', 'Why?"', "Go!')", 'Well\u2026', 'Done.\u2019 '].every(endsSentence)).toBe(true);
    expect(['Yes,', 'No', '.x'].some(endsSentence)).toBe(false);
  });
});

describe('caption cues from WebVTT', () => {
  it('reads cues with hours and tags, decoding the escapes WebVTT writers use, skipping notes', () => {
    const vtt = '\uFEFFWEBVTT\r\n\r\nNOTE a note\r\n\r\n1\r\n00:00:01.500 --> 00:00:02.000 align:start\r\n<v Ann>Hi</v> &lt;there&gt; &amp;&nbsp;x\r\nline two\r\n\r\n01:00:00.000 --> 01:00:01.250\r\nlate\r\n';
    expect(parseVttCues(vtt)).toEqual([
      { start: 1.5, end: 2, text: 'Hi <there> &\u00A0x\nline two' },
      { start: 3600, end: 3601.25, text: 'late' },
    ]);
  });

  it('reads back any cues it is given and never throws on other input', () => {
    const stamp = (s: number) => {
      const ms = Math.round(s * 1000);
      const p = (n: number, w = 2) => String(n).padStart(w, '0');
      return `${p(Math.floor(ms / 3_600_000))}:${p(Math.floor(ms / 60_000) % 60)}:${p(Math.floor(ms / 1000) % 60)}.${p(ms % 1000, 3)}`;
    };
    const cue = fc.record({
      start: fc.integer({ min: 0, max: 36_000_000 }).map((ms) => ms / 1000),
      length: fc.integer({ min: 0, max: 60_000 }).map((ms) => ms / 1000),
      text: fc.stringMatching(/^[a-zA-Z0-9 ,.!?]*[a-zA-Z0-9]$/),
    });
    fc.assert(
      fc.property(fc.array(cue, { maxLength: 8 }), (cues) => {
        const vtt = `WEBVTT\n\n${cues.map((c) => `${stamp(c.start)} --> ${stamp(c.start + c.length)}\n${c.text}\n`).join('\n')}`;
        const got = parseVttCues(vtt);
        expect(got.map((c) => c.text)).toEqual(cues.map((c) => c.text.trim()));
        got.forEach((c, i) => {
          expect(c.start).toBeCloseTo(cues[i].start, 3);
          expect(c.end).toBeCloseTo(cues[i].start + cues[i].length, 3);
        });
      }),
    );
    fc.assert(fc.property(fc.string(), (junk) => void parseVttCues(junk)));
  });
});
