/*
 * Keeps one session's live state: an atomic sent counter per destination and a status list in the
 * same order as the given ids, with helper functions that change one destination's state by index
 * through with_status.
 */
#include "live/shared.h"

namespace quorvel::live {

LiveShared::LiveShared(std::uint32_t session, const std::vector<std::string>& ids)
    : session_(session), count_(ids.size()), sent_(new std::atomic<std::uint64_t>[ids.size()]) {
  // Array new leaves the atomics without a value, so each one is zeroed here; index i of sent_ and
  // of status_.destinations is ids[i].
  for (std::size_t i = 0; i < count_; ++i) sent_[i].store(0);
  status_.session = session;
  for (const auto& id : ids) {
    DestinationStatus d;
    d.id = id;
    status_.destinations.push_back(std::move(d));
  }
}

void mark_destination_live(LiveShared& shared, std::size_t index) {
  shared.with_status([&](LiveStatus& s) {
    auto& d = s.destinations[index];
    // Only a Connecting destination becomes Live, so a late mark never turns Failed or Ended back
    // into Live.
    if (d.state == DestinationState::Connecting) d.state = DestinationState::Live;
  });
}

void fail_destination(LiveShared& shared, std::size_t index, std::string text) {
  shared.with_status([&](LiveStatus& s) {
    auto& d = s.destinations[index];
    d.state = DestinationState::Failed;
    d.error = std::move(text);
  });
}

void end_destination(LiveShared& shared, std::size_t index) {
  shared.with_status([&](LiveStatus& s) { s.destinations[index].state = DestinationState::Ended; });
}

}  // namespace quorvel::live
