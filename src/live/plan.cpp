/*
 * Reads a LivePlan and base64 stdin chunks from JsonNode trees, with messages such as "invalid
 * type: …, expected …" and "missing field `…`". read_record accepts each record either as an
 * object keyed by field name or as an array in field order, and calls back once per field index.
 * Small typed readers convert single nodes. Every reader stops at the first error and returns it.
 * The file also decodes strict, padded base64 and parses the session-number header.
 */
#include "live/plan.h"

#include <array>
#include <functional>
#include <limits>

namespace quorvel::live {

using webhost::Error;
using webhost::fail;
using webhost::Result;
using webhost::Status;
using K = JsonNode::Kind;

namespace {

// A Bool true where a string is wanted gives "invalid type: boolean `true`, expected a string".
Error invalid_type(const JsonNode& n, const std::string& expected) {
  return fail("invalid type: " + describe_unexpected(n) + ", expected " + expected);
}

Result<bool> read_bool(const JsonNode& n) {
  if (n.kind != K::Bool) return invalid_type(n, "a boolean");
  return n.boolean;
}

Result<std::string> read_string(const JsonNode& n) {
  if (n.kind != K::String) return invalid_type(n, "a string");
  return n.s;
}

// Accepts 0 through 4294967295. 4294967296 and any negative value give "invalid value" messages,
// while a float such as 3.0 gives "invalid type".
Result<std::uint32_t> read_u32(const JsonNode& n) {
  if (n.kind == K::Unsigned) {
    if (n.u > std::numeric_limits<std::uint32_t>::max())
      return fail("invalid value: integer `" + std::to_string(n.u) + "`, expected u32");
    return static_cast<std::uint32_t>(n.u);
  }
  if (n.kind == K::Signed) return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
  return invalid_type(n, "u32");
}

// Integers widen to double; a u64 above 2^53 can lose precision.
Result<double> read_f64(const JsonNode& n) {
  if (n.kind == K::Float) return n.f;
  if (n.kind == K::Unsigned) return static_cast<double>(n.u);
  if (n.kind == K::Signed) return static_cast<double>(n.i);
  return invalid_type(n, "f64");
}

template <class T>
Result<std::vector<T>> read_list(const JsonNode& n, const std::function<Result<T>(const JsonNode&)>& item) {
  if (n.kind != K::Array) return invalid_type(n, "a sequence");
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& i : n.items) {
    auto v = item(i);
    if (!v) return v.error();
    out.push_back(std::move(*v));
  }
  return out;
}

Result<std::vector<std::string>> read_strings(const JsonNode& n) {
  return read_list<std::string>(n, read_string);
}

// One record: its name, its fields in declaration order and whether each has a default.
struct FieldSpec {
  const char* name;
  bool has_default;
};

// Reads a record in object or array form. `read_field` reads field i from a value;
// fields that are absent (and have defaults) keep what the record starts with.
Status read_record(const JsonNode& n, const char* record, std::span<const FieldSpec> fields,
                   const std::function<Status(std::size_t, const JsonNode&)>& read_field) {
  // Array form: items map to fields by position. If a LivePlan has 3 items, fields 0 to 2 are read
  // and field 3 has a default. Field 4 has none, so the result is "invalid length 4, expected
  // struct LivePlan with 5 elements".
  const std::size_t count = fields.size();
  const std::string expectation = "struct " + std::string(record) + " with " + std::to_string(count) + " elements";
  if (n.kind == K::Array) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i < n.items.size()) {
        if (auto s = read_field(i, n.items[i]); !s) return s;
      } else if (!fields[i].has_default) {
        return fail("invalid length " + std::to_string(i) + ", expected " + expectation);
      }
    }
    // Extra elements are rejected only after the known fields are read, so a bad field's error
    // wins.
    if (n.items.size() > count)
      return fail("invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array");
    return {};
  }
  if (n.kind != K::Object) return invalid_type(n, "struct " + std::string(record));
  // Object form: members are read in their own order, and keys matching no field are ignored. A
  // repeated known key is an error.
  std::vector<bool> seen(count, false);
  for (const auto& [key, value] : n.members) {
    for (std::size_t i = 0; i < count; ++i) {
      if (key != fields[i].name) continue;
      if (seen[i]) return fail("duplicate field `" + key + "`");
      seen[i] = true;
      if (auto s = read_field(i, value); !s) return s;
      break;
    }
  }
  // Missing required fields are checked after all members are read, in field order.
  for (std::size_t i = 0; i < count; ++i)
    if (!seen[i] && !fields[i].has_default) return fail("missing field `" + std::string(fields[i].name) + "`");
  return {};
}

template <class T>
Status assign(Result<T> r, T& into) {
  if (!r) return r.error();
  into = std::move(*r);
  return {};
}

// Each table's order is the array-form order and matches the index cases in the reader lambdas
// below.
constexpr std::array<FieldSpec, 3> kCueFields{{{"start", false}, {"end", false}, {"text", false}}};
constexpr std::array<FieldSpec, 2> kCaptionFields{{{"fps", false}, {"cues", false}}};
constexpr std::array<FieldSpec, 3> kDestinationFields{{{"id", false}, {"args", true}, {"pieces", true}}};
constexpr std::array<FieldSpec, 5> kPlanFields{
    {{"encoderArgs", false}, {"fromStdin", false}, {"screen", true}, {"captions", true}, {"destinations", false}}};
constexpr std::array<FieldSpec, 2> kChunkFields{{{"session", false}, {"base64", false}}};

Result<LiveCue> read_cue(const JsonNode& n) {
  LiveCue cue;
  auto s = read_record(n, "LiveCue", kCueFields, [&](std::size_t i, const JsonNode& v) -> Status {
    switch (i) {
      case 0: return assign(read_f64(v), cue.start);
      case 1: return assign(read_f64(v), cue.end);
      default: return assign(read_string(v), cue.text);
    }
  });
  if (!s) return s.error();
  return cue;
}

Result<LiveCaptions> read_captions(const JsonNode& n) {
  LiveCaptions c;
  auto s = read_record(n, "LiveCaptions", kCaptionFields, [&](std::size_t i, const JsonNode& v) -> Status {
    if (i == 0) return assign(read_u32(v), c.fps);
    return assign(read_list<LiveCue>(v, read_cue), c.cues);
  });
  if (!s) return s.error();
  return c;
}

// For pieces, null clears the folder name and a string sets it; any other kind is a type error.
Result<PlanDestination> read_destination(const JsonNode& n) {
  PlanDestination d;
  auto s = read_record(n, "PlanDestination", kDestinationFields, [&](std::size_t i, const JsonNode& v) -> Status {
    switch (i) {
      case 0: return assign(read_string(v), d.id);
      case 1: return assign(read_strings(v), d.args);
      default:
        if (v.kind == K::Null) {
          d.pieces.reset();
          return {};
        }
        auto name = read_string(v);
        if (!name) return name.error();
        d.pieces = std::move(*name);
        return {};
    }
  });
  if (!s) return s.error();
  return d;
}

}  // namespace

// A null captions value clears it; absent screen and captions keep LivePlan's initial values.
Result<LivePlan> read_plan(const JsonNode& n) {
  LivePlan plan;
  auto s = read_record(n, "LivePlan", kPlanFields, [&](std::size_t i, const JsonNode& v) -> Status {
    switch (i) {
      case 0: return assign(read_strings(v), plan.encoder_args);
      case 1: return assign(read_bool(v), plan.from_stdin);
      case 2: return assign(read_bool(v), plan.screen);
      case 3:
        if (v.kind == K::Null) {
          plan.captions.reset();
          return {};
        } else {
          auto c = read_captions(v);
          if (!c) return c.error();
          plan.captions = std::move(*c);
          return {};
        }
      default: return assign(read_list<PlanDestination>(v, read_destination), plan.destinations);
    }
  });
  if (!s) return s.error();
  return plan;
}

Result<LivePlan> read_plan_json(std::string_view text) {
  auto tree = parse_json_tree(text);
  if (!tree) return tree.error();
  return read_plan(*tree);
}

// The text is decoded only after the whole record reads, so record errors come before base64
// errors.
Result<Base64Chunk> read_base64_chunk(const JsonNode& n) {
  Base64Chunk chunk;
  std::string text;
  auto s = read_record(n, "Base64Chunk", kChunkFields, [&](std::size_t i, const JsonNode& v) -> Status {
    if (i == 0) return assign(read_u32(v), chunk.session);
    return assign(read_string(v), text);
  });
  if (!s) return s.error();
  auto bytes = decode_base64(text);
  if (!bytes) return bytes.error();
  chunk.bytes = std::move(*bytes);
  return chunk;
}

namespace {

// Built at compile time: each of the 64 alphabet bytes maps to its index and every other byte maps
// to -1.
constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

// Trailing '=' characters are set aside first, and every remaining symbol must be in the alphabet.
// Padding is required: two data symbols need exactly two '=' and three need one. The empty string
// decodes to no bytes.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto symbol_error = [](std::size_t at, unsigned char c) {
    return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(at) + ".");
  };
  // Symbols before the padding.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kDecodeTable[c] < 0) return symbol_error(i, c);
  }
  std::size_t padding = text.size() - data_len;
  std::size_t rem = data_len % 4;
  // One symbol left over carries only 6 bits, too few for a byte. The message counts the padding
  // in the length.
  if (rem == 1) return fail("Invalid input length: " + std::to_string(text.size()));
  std::size_t expected_padding = rem == 0 ? 0 : 4 - rem;
  if (padding != expected_padding) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  // Each symbol adds 6 bits and a byte is emitted whenever 8 are held. Two symbols give 12 bits,
  // which is one byte with 4 bits left. Only the low bits are read, so older bits falling off the
  // 32-bit accumulator do no harm.
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kDecodeTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Canonical: the bits left over after the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::size_t last = data_len - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

// Accepts only tab and printable ASCII, an optional leading '+', then decimal digits. "007" gives
// 7, while " 7", "+", an empty value and anything above 4294967295 give nullopt.
std::optional<std::uint32_t> parse_session_header(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  std::string_view v = *value;
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n never exceeds ten times the u32 maximum plus 9 and never
    // overflows.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace quorvel::live
