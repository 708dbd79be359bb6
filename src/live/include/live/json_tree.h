// A JSON value as written: objects keep every member in order (duplicates too) and numbers
// keep whether they were unsigned, negative integers or fractions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace quorvel::live {

struct JsonNode {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;
};

// Reads JSON text; the error is the parser's sentence.
webhost::Result<JsonNode> parse_json_tree(std::span<const std::uint8_t> text);
webhost::Result<JsonNode> parse_json_tree(std::string_view text);

// A value that the host has already parsed (its duplicate keys are already gone).
JsonNode json_tree_from(const nlohmann::json& value);

// How a reading error names a value it didn't expect: `integer `5``, `string "a"`, `null`…
std::string describe_unexpected(const JsonNode& node);

}  // namespace quorvel::live
