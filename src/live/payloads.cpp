/*
 * Turns live-session status and piece events into JSON objects for the events the session code
 * sends, building each field in a fixed order. State enums become lowercase words, while absent
 * optional text and non-finite floats become null. Destination statuses nest as an array inside
 * the session status.
 */
#include "live/payloads.h"

#include <cmath>

namespace quorvel::live {

namespace {

// A float in its shortest round-trip form; a value that isn't finite is null.
OrderedJson number_or_null(double v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr); }

// Absent text gives null rather than leaving the key out, so every key is always present.
OrderedJson text_or_null(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

}  // namespace

// An out-of-range enum value falls back to "failed", as does the destination version below.
const char* serialize_session_state(LiveSessionState s) {
  switch (s) {
    case LiveSessionState::Starting: return "starting";
    case LiveSessionState::Live: return "live";
    case LiveSessionState::Stopping: return "stopping";
    case LiveSessionState::Ended: return "ended";
    case LiveSessionState::Failed: return "failed";
  }
  return "failed";
}

const char* serialize_destination_state(DestinationState s) {
  switch (s) {
    case DestinationState::Connecting: return "connecting";
    case DestinationState::Live: return "live";
    case DestinationState::Retrying: return "retrying";
    case DestinationState::Failed: return "failed";
    case DestinationState::Ended: return "ended";
  }
  return "failed";
}

OrderedJson serialize_destination_status(const DestinationStatus& d) {
  OrderedJson j = OrderedJson::object();
  j["id"] = d.id;
  j["state"] = serialize_destination_state(d.state);
  j["retries"] = d.retries;
  j["error"] = text_or_null(d.error);
  j["kbps"] = d.kbps;
  j["behind"] = d.behind;
  return j;
}

// Both an absent speed and a non-finite one serialize as null, and a NaN seconds value does too.
OrderedJson serialize_live_status(const LiveStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["session"] = s.session;
  j["state"] = serialize_session_state(s.state);
  j["error"] = text_or_null(s.error);
  j["seconds"] = number_or_null(s.seconds);
  j["speed"] = s.speed ? number_or_null(*s.speed) : OrderedJson(nullptr);
  OrderedJson list = OrderedJson::array();
  for (const auto& d : s.destinations) list.push_back(serialize_destination_status(d));
  j["destinations"] = std::move(list);
  return j;
}

OrderedJson serialize_live_piece_event(const LivePieceEvent& e) {
  OrderedJson j = OrderedJson::object();
  j["session"] = e.session;
  j["id"] = e.id;
  j["seq"] = e.seq;
  j["bytes"] = e.bytes;
  j["last"] = e.last;
  return j;
}

}  // namespace quorvel::live
