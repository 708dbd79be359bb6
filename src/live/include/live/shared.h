// What every thread of one live session shares: the status under its lock, the bytes
// handed to each destination, and the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/payloads.h"

namespace quorvel::live {

// One chunk of the encoder's output, shared by every destination's queue.
using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

class LiveShared {
 public:
  LiveShared(std::uint32_t session, const std::vector<std::string>& destination_ids);

  std::uint32_t session() const { return session_; }
  std::size_t destination_count() const { return count_; }
  // Bytes handed to destination i's FFmpeg or pieces worker.
  std::atomic<std::uint64_t>& sent(std::size_t i) { return sent_[i]; }

  std::atomic<bool> stop{false};

  // Runs f on the status under its lock; keep it short, take no other lock inside.
  template <class F>
  auto with_status(F&& f) {
    std::lock_guard lock(status_mutex_);
    return f(status_);
  }
  LiveStatus snapshot() {
    return with_status([](const LiveStatus& s) { return s; });
  }

 private:
  std::uint32_t session_;
  std::size_t count_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> sent_;
  std::mutex status_mutex_;
  LiveStatus status_;
};

// The destination status changes that sender and pieces worker share.
void mark_destination_live(LiveShared& shared, std::size_t index);  // connecting -> live
void fail_destination(LiveShared& shared, std::size_t index, std::string text);
void end_destination(LiveShared& shared, std::size_t index);

}  // namespace quorvel::live
