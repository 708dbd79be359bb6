// The plan of a live session and the JSON form of a written chunk, read from JSON with the
// texts the web application shows: "missing field `x`", "duplicate field `x`",
// "invalid length N, expected …", "invalid type: …", "invalid value: …".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live/json_tree.h"
#include "webhost/result.h"

namespace quorvel::live {

struct LiveCue {
  double start = 0;
  double end = 0;
  std::string text;
};

struct LiveCaptions {
  std::uint32_t fps = 0;
  std::vector<LiveCue> cues;
};

struct PlanDestination {
  std::string id;
  std::vector<std::string> args;
  std::optional<std::string> pieces;  // a broadcast name: a pieces destination
};

struct LivePlan {
  std::vector<std::string> encoder_args;
  bool from_stdin = false;
  bool screen = false;
  std::optional<LiveCaptions> captions;
  std::vector<PlanDestination> destinations;
};

struct Base64Chunk {
  std::uint32_t session = 0;
  std::vector<std::uint8_t> bytes;  // decoded
};

// Object or array form; any other value fails expecting "struct LivePlan".
webhost::Result<LivePlan> read_plan(const JsonNode& node);
webhost::Result<LivePlan> read_plan_json(std::string_view text);

// The JSON body of a written chunk, decoded.
webhost::Result<Base64Chunk> read_base64_chunk(const JsonNode& node);

// Standard alphabet, "=" padding required and canonical. Errors read like
// "Invalid padding", "Invalid symbol 33, offset 2.", "Invalid last symbol 66, offset 3.".
webhost::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The session number in a written chunk's "x-live-session" header.
std::optional<std::uint32_t> parse_session_header(const std::optional<std::string>& value);

}  // namespace quorvel::live
