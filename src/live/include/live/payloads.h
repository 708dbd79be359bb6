// What the engine tells the page: the "live-status" and "live-piece" payloads, written with
// a fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::live {

using OrderedJson = nlohmann::ordered_json;

enum class LiveSessionState { Starting, Live, Stopping, Ended, Failed };
// A destination starts Connecting. The sender sets Live on first progress, Retrying after a failed
// attempt, and Failed or Ended when it stops.
enum class DestinationState { Connecting, Live, Retrying, Failed, Ended };

struct DestinationStatus {
  std::string id;
  DestinationState state = DestinationState::Connecting;
  std::uint32_t retries = 0;
  // Holds the last attempt's log tail while retrying or after failing, and is cleared when the
  // destination goes live.
  std::optional<std::string> error;
  std::uint32_t kbps = 0;
  // Set while new chunks are skipped because too many bytes are queued, and cleared after a retry
  // wait.
  bool behind = false;
};

struct LiveStatus {
  std::uint32_t session = 0;
  LiveSessionState state = LiveSessionState::Starting;
  std::optional<std::string> error;
  double seconds = 0;
  std::optional<double> speed;
  std::vector<DestinationStatus> destinations;
};

struct LivePieceEvent {
  std::uint32_t session = 0;
  std::string id;
  std::int64_t seq = 0;
  std::uint64_t bytes = 0;
  bool last = false;
};

inline constexpr const char* kLiveStatusEvent = "live-status";
inline constexpr const char* kLivePieceEvent = "live-piece";

const char* serialize_session_state(LiveSessionState s);
const char* serialize_destination_state(DestinationState s);
OrderedJson serialize_destination_status(const DestinationStatus& d);
OrderedJson serialize_live_status(const LiveStatus& s);
OrderedJson serialize_live_piece_event(const LivePieceEvent& e);

}  // namespace quorvel::live
