// A tiny whisper model with random weights in the repository layout that transformers.js
// loads: configs, a byte-level BPE tokenizer with whisper's special tokens at their fixed ids,
// an encoder and a decoder whose inputs and outputs have whisper's names and shapes (the
// decoder also gives its cross-attention, which token times need). It recognises nothing; it
// lets the real library load, generate with timestamps and time tokens.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import protobuf from 'protobufjs';

const onnxSchema = `
syntax = "proto3";
package onnx;
message OperatorSetIdProto { string domain = 1; int64 version = 2; }
message TensorProto { repeated int64 dims = 1; int32 data_type = 2; string name = 8; bytes raw_data = 9; }
message AttributeProto { string name = 1; float f = 2; int64 i = 3; bytes s = 4; repeated int64 ints = 8; int32 type = 20; }
message NodeProto { repeated string input = 1; repeated string output = 2; string name = 3; string op_type = 4; repeated AttributeProto attribute = 5; }
message Dimension { int64 dim_value = 1; string dim_param = 2; }
message TensorShapeProto { repeated Dimension dim = 1; }
message TensorTypeProto { int32 elem_type = 1; TensorShapeProto shape = 2; }
message TypeProto { TensorTypeProto tensor_type = 1; }
message ValueInfoProto { string name = 1; TypeProto type = 2; }
message GraphProto { repeated NodeProto node = 1; string name = 2; repeated TensorProto initializer = 5; repeated ValueInfoProto input = 11; repeated ValueInfoProto output = 12; }
message ModelProto { int64 ir_version = 1; string producer_name = 2; GraphProto graph = 7; repeated OperatorSetIdProto opset_import = 8; }
`;

const FLOAT = 1;
const INT64 = 7;
const ATTR_INT = 2;
const ATTR_INTS = 7;

type Dim = number | string;
const root = protobuf.parse(onnxSchema, { keepCase: true }).root;
const ModelProto = root.lookupType('onnx.ModelProto');

const valueInfo = (name: string, elem: number, dims: Dim[]) => ({
  name,
  type: { tensor_type: { elem_type: elem, shape: { dim: dims.map((d) => (typeof d === 'number' ? { dim_value: d } : { dim_param: d })) } } },
});

/** A deterministic generator, so every run makes the same model. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32 - 0.5;
  };
}

function floats(name: string, dims: number[], rnd: () => number, scale: number) {
  const n = dims.reduce((a, b) => a * b, 1);
  const data = new Float32Array(n);
  for (let i = 0; i < n; i++) data[i] = rnd() * scale;
  return { name, dims, data_type: FLOAT, raw_data: new Uint8Array(data.buffer) };
}

function ints(name: string, values: number[]) {
  return { name, dims: [values.length], data_type: INT64, raw_data: new Uint8Array(BigInt64Array.from(values.map(BigInt)).buffer) };
}

const node = (op_type: string, input: string[], output: string[], attribute: object[] = []) => ({ op_type, input, output, name: output[0], attribute });
const attrInts = (name: string, values: number[]) => ({ name, ints: values, type: ATTR_INTS });
const attrInt = (name: string, i: number) => ({ name, i, type: ATTR_INT });

function model(graph: object): Uint8Array {
  return ModelProto.encode(ModelProto.fromObject({ ir_version: 8, producer_name: 'quorvel-tests', opset_import: [{ domain: '', version: 17 }], graph })).finish();
}

export const WHISPER_LANGUAGES = (
  'en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la mi ml cy sk te fa lv bn sr ' +
  'az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo ' +
  'tl mg as tt haw ln ha ba jw su'
).split(' ');

export const TOKENS = {
  endOfText: 50_257,
  startOfTranscript: 50_258,
  translate: 50_358,
  transcribe: 50_359,
  noTimestamps: 50_363,
  timestampBegin: 50_364,
};

const WIDTH = 16;
const VOCAB = 51_865;
const FRAMES = 3_000;
const POSITIONS = 1_500;
const AMPLITUDE = 3;

/** Sinusoidal codes of the encoder's positions: a token carrying position p's code attends there. */
function positionCode(pos: number): number[] {
  const code: number[] = [];
  for (let i = 0; i < WIDTH / 2; i++) {
    const theta = pos / 10_000 ** (i / (WIDTH / 2));
    code.push(AMPLITUDE * Math.cos(theta), AMPLITUDE * Math.sin(theta));
  }
  return code;
}

/** input_features [b, 80, 3000] -> last_hidden_state [b, 1500, width]: every other frame, projected, plus its position. */
function encoder(rnd: () => number): Uint8Array {
  const positions = new Float32Array(POSITIONS * WIDTH);
  for (let p = 0; p < POSITIONS; p++) positions.set(positionCode(p), p * WIDTH);
  return model({
    name: 'encoder',
    node: [
      node('Slice', ['input_features', 'starts', 'ends', 'axes', 'steps'], ['halved']),
      node('Transpose', ['halved'], ['frames'], [attrInts('perm', [0, 2, 1])]),
      node('MatMul', ['frames', 'project'], ['heard']),
      node('Add', ['heard', 'positions'], ['last_hidden_state']),
    ],
    initializer: [
      ints('starts', [0]), ints('ends', [FRAMES]), ints('axes', [2]), ints('steps', [2]),
      floats('project', [80, WIDTH], rnd, 0.02),
      { name: 'positions', dims: [POSITIONS, WIDTH], data_type: FLOAT, raw_data: new Uint8Array(positions.buffer) },
    ],
    input: [valueInfo('input_features', FLOAT, ['batch_size', 80, FRAMES])],
    output: [valueInfo('last_hidden_state', FLOAT, ['batch_size', POSITIONS, WIDTH])],
  });
}

/**
 * What the decoder says: every segment starts at a whole second j (up to 8 s into its window)
 * with two words (the first of two tokens), ends at j + 1 s, and the window ends at 8 s.
 * Each token's attention rests on the position of its time, so token times come out in order.
 */
export function script() {
  const next1 = new Int32Array(VOCAB).fill(TOKENS.endOfText);
  const next2 = new Int32Array(VOCAB).fill(TOKENS.endOfText);
  const position = new Map<number, number>();
  const ts = (j: number) => TOKENS.timestampBegin + j;
  next1[TOKENS.startOfTranscript] = TOKENS.startOfTranscript + 1; // <|en|>
  next1[TOKENS.startOfTranscript + 1] = TOKENS.transcribe;
  next1[TOKENS.transcribe] = ts(0);
  for (let j = 0; j < LAST_SECOND * 50; j += 50) {
    const a = 1_001 + 6 * (j / 50);
    next1[TOKENS.noTimestamps] = 1_001;
    next1[ts(j)] = a;
    next2[ts(j)] = ts(j);
    next1[a] = a + 1;
    next1[a + 1] = a + 3;
    next1[a + 3] = ts(j + 50);
    position.set(ts(j), j).set(a, j + 10).set(a + 1, j + 20).set(a + 3, j + 30);
  }
  next2[ts(LAST_SECOND * 50)] = ts(LAST_SECOND * 50);
  position.set(ts(LAST_SECOND * 50), LAST_SECOND * 50);
  return { next1, next2, position };
}

const LAST_SECOND = 8;

/**
 * input_ids [b, s] and encoder_hidden_states [b, 1500, width] -> logits [b, s, vocab] and
 * cross_attentions.0 [b, 1, s, 1500]. No past keys: each step sees its own tokens only, which
 * is all the script above needs.
 */
function decoder(rnd: () => number): Uint8Array {
  const { next1, next2, position } = script();
  const embed = new Float32Array(VOCAB * WIDTH);
  for (let i = 0; i < embed.length; i++) embed[i] = rnd() * 0.1;
  for (const [id, pos] of position) embed.set(positionCode(pos), id * WIDTH);
  const table = (name: string, values: Int32Array) => ({ name, dims: [values.length], data_type: INT64, raw_data: new Uint8Array(BigInt64Array.from(values, BigInt).buffer) });
  return model({
    name: 'decoder',
    node: [
      node('Gather', ['embed', 'input_ids'], ['tokens'], [attrInt('axis', 0)]),
      node('Transpose', ['encoder_hidden_states'], ['keys'], [attrInts('perm', [0, 2, 1])]),
      node('MatMul', ['tokens', 'keys'], ['scores']),
      node('Softmax', ['scores'], ['weights'], [attrInt('axis', -1)]),
      node('Unsqueeze', ['weights', 'head_axis'], ['cross_attentions.0']),
      node('Gather', ['next1', 'input_ids'], ['first'], [attrInt('axis', 0)]),
      node('Gather', ['next2', 'input_ids'], ['second'], [attrInt('axis', 0)]),
      node('OneHot', ['first', 'depth', 'strong'], ['likely'], [attrInt('axis', -1)]),
      node('OneHot', ['second', 'depth', 'weak'], ['fallback'], [attrInt('axis', -1)]),
      node('Add', ['likely', 'fallback'], ['logits']),
    ],
    initializer: [
      { name: 'embed', dims: [VOCAB, WIDTH], data_type: FLOAT, raw_data: new Uint8Array(embed.buffer) },
      ints('head_axis', [1]),
      table('next1', next1),
      table('next2', next2),
      ints('depth', [VOCAB]),
      { name: 'strong', dims: [2], data_type: FLOAT, raw_data: new Uint8Array(Float32Array.from([0, 20]).buffer) },
      { name: 'weak', dims: [2], data_type: FLOAT, raw_data: new Uint8Array(Float32Array.from([0, 10]).buffer) },
    ],
    input: [valueInfo('input_ids', INT64, ['batch_size', 'decoder_sequence_length']), valueInfo('encoder_hidden_states', FLOAT, ['batch_size', POSITIONS, WIDTH])],
    output: [
      valueInfo('logits', FLOAT, ['batch_size', 'decoder_sequence_length', VOCAB]),
      valueInfo('cross_attentions.0', FLOAT, ['batch_size', 1, 'decoder_sequence_length', POSITIONS]),
    ],
  });
}

/** GPT-2's byte-to-character table of byte-level BPE. */
function byteChars(): string[] {
  const keep = new Set<number>();
  for (let b = 33; b <= 126; b++) keep.add(b);
  for (let b = 161; b <= 172; b++) keep.add(b);
  for (let b = 174; b <= 255; b++) keep.add(b);
  let extra = 0;
  return Array.from({ length: 256 }, (_, b) => String.fromCodePoint(keep.has(b) ? b : 256 + extra++));
}

function tokenizer() {
  const chars = byteChars();
  const vocab: Record<string, number> = {};
  chars.forEach((c, i) => (vocab[c] = i));
  const syllables = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'to', 'vi', 'be', 'do', 'fu', 'gi'];
  for (let id = 256; id < TOKENS.endOfText; id++) {
    let word = '';
    for (let n = id; n > 0; n = Math.floor(n / 12)) word += syllables[n % 12];
    // Every third piece goes on the word before it (no leading space).
    vocab[(id % 3 === 0 ? '' : '\u0120') + word + (id % 17 === 0 ? '.' : '')] = id;
  }
  const specials = [
    '<|endoftext|>',
    '<|startoftranscript|>',
    ...WHISPER_LANGUAGES.map((l) => `<|${l}|>`),
    '<|translate|>',
    '<|transcribe|>',
    '<|startoflm|>',
    '<|startofprev|>',
    '<|nospeech|>',
    '<|notimestamps|>',
    ...Array.from({ length: 1501 }, (_, i) => `<|${(i * 0.02).toFixed(2)}|>`),
  ];
  const added_tokens = specials.map((content, i) => ({
    id: TOKENS.endOfText + i,
    content,
    single_word: false,
    lstrip: false,
    rstrip: false,
    normalized: false,
    special: true,
  }));
  return {
    json: {
      version: '1.0',
      truncation: null,
      padding: null,
      added_tokens,
      normalizer: null,
      pre_tokenizer: { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: true },
      post_processor: null,
      decoder: { type: 'ByteLevel', add_prefix_space: true, trim_offsets: true, use_regex: true },
      model: { type: 'BPE', dropout: null, unk_token: null, continuing_subword_prefix: '', end_of_word_suffix: '', fuse_unk: false, byte_fallback: false, vocab, merges: [] },
    },
    config: {
      tokenizer_class: 'WhisperTokenizer',
      model_max_length: 1024,
      bos_token: '<|endoftext|>',
      eos_token: '<|endoftext|>',
      unk_token: '<|endoftext|>',
      pad_token: '<|endoftext|>',
      add_prefix_space: false,
      clean_up_tokenization_spaces: true,
      errors: 'replace',
    },
  };
}

export interface WhisperTestModel {
  /** Repository files by their path in the repository. */
  files: Map<string, Uint8Array>;
}

export function makeWhisperTestModel(seed = 7): WhisperTestModel {
  const rnd = random(seed);
  const lang_to_id = Object.fromEntries(WHISPER_LANGUAGES.map((l, i) => [`<|${l}|>`, TOKENS.startOfTranscript + 1 + i]));
  const config = {
    model_type: 'whisper',
    architectures: ['WhisperForConditionalGeneration'],
    vocab_size: VOCAB,
    num_mel_bins: 80,
    d_model: WIDTH,
    encoder_layers: 1,
    encoder_attention_heads: 1,
    decoder_layers: 1,
    decoder_attention_heads: 1,
    max_source_positions: POSITIONS,
    max_target_positions: 448,
    median_filter_width: 7,
    bos_token_id: TOKENS.endOfText,
    eos_token_id: TOKENS.endOfText,
    pad_token_id: TOKENS.endOfText,
    decoder_start_token_id: TOKENS.startOfTranscript,
    is_encoder_decoder: true,
    use_cache: false,
  };
  const generation = {
    alignment_heads: [[0, 0]],
    begin_suppress_tokens: [220, TOKENS.endOfText],
    bos_token_id: TOKENS.endOfText,
    decoder_start_token_id: TOKENS.startOfTranscript,
    eos_token_id: TOKENS.endOfText,
    pad_token_id: TOKENS.endOfText,
    forced_decoder_ids: null,
    is_multilingual: true,
    lang_to_id,
    task_to_id: { translate: TOKENS.translate, transcribe: TOKENS.transcribe },
    max_initial_timestamp_index: 50,
    max_length: 448,
    no_timestamps_token_id: TOKENS.noTimestamps,
    prev_sot_token_id: TOKENS.noTimestamps - 2,
    suppress_tokens: [],
  };
  const preprocessor = {
    chunk_length: 30,
    feature_extractor_type: 'WhisperFeatureExtractor',
    feature_size: 80,
    hop_length: 160,
    n_fft: 400,
    n_samples: 480_000,
    nb_max_frames: FRAMES,
    padding_side: 'right',
    padding_value: 0,
    processor_class: 'WhisperProcessor',
    return_attention_mask: false,
    sampling_rate: 16_000,
  };
  const tok = tokenizer();
  const text = (v: unknown) => new TextEncoder().encode(JSON.stringify(v));
  const files = new Map<string, Uint8Array>([
    ['config.json', text(config)],
    ['generation_config.json', text(generation)],
    ['preprocessor_config.json', text(preprocessor)],
    ['tokenizer.json', text(tok.json)],
    ['tokenizer_config.json', text(tok.config)],
    ['onnx/encoder_model.onnx', encoder(rnd)],
    ['onnx/decoder_model_merged_quantized.onnx', decoder(rnd)],
  ]);
  return { files };
}

/** Writes the model below `folder` as "/models/" serves it: id, "resolve", revision, file. */
export function writeWhisperTestModel(folder: string, id: string, revision: string, m = makeWhisperTestModel()): string {
  const base = join(folder, id, 'resolve', revision);
  for (const [path, bytes] of m.files) {
    mkdirSync(dirname(join(base, path)), { recursive: true });
    writeFileSync(join(base, path), bytes);
  }
  return base;
}

/** The model's download size. */
export function whisperTestModelBytes(m = makeWhisperTestModel()): number {
  let n = 0;
  for (const bytes of m.files.values()) n += bytes.length;
  return n;
}
