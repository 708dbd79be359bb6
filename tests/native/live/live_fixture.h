// Helpers for session tests: recorded events and spawners that run shell scripts in place
// of FFmpeg.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffmpeg_process/process.h"
#include "live/session.h"

namespace live_test {

using nlohmann::json;
using namespace std::chrono_literals;

// Stores every event the engine emits under one mutex. Waiters sleep on cv_ and rescan the whole
// list each time a new event arrives.
class RecordedEvents {
 public:
  quorvel::live::EventSink sink() {
    return [this](const std::string& name, const quorvel::live::OrderedJson& payload) {
      std::lock_guard lock(mutex_);
      // The payload is re-parsed from its text into plain json for lookups, so its key order is
      // not kept here.
      events_.push_back({name, json::parse(payload.dump())});
      cv_.notify_all();
    };
  }
  std::vector<json> statuses(std::uint32_t session) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [name, p] : events_)
      if (name == "live-status" && p["session"] == session) out.push_back(p);
    return out;
  }
  // Waits until some status of the session satisfies pred; returns it.
  std::optional<json> wait_status(std::uint32_t session, const std::function<bool(const json&)>& pred,
                                  std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The predicate scans every event recorded so far, so a status emitted before the call also
    // counts. On timeout, found stays empty.
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& [name, p] : events_)
        if (name == "live-status" && p["session"] == session && pred(p)) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<json> pieces(std::uint32_t session) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [name, p] : events_)
      if (name == "live-piece" && p["session"] == session) out.push_back(p);
    return out;
  }
  std::optional<json> wait_final(std::uint32_t session, std::chrono::milliseconds timeout = 60s) {
    // Returns the first status that is ended or failed, in emission order.
    return wait_status(session, [](const json& p) { return p["state"] == "ended" || p["state"] == "failed"; }, timeout);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

// Arguments {"-c", script} run through /bin/sh; {"@missing"} names a program that isn't there.
inline quorvel::ffmpeg::Spawner shell_spawner(std::atomic<int>* starts = nullptr) {
  // When starts is given, every spawn attempt is counted, including ones that fail.
  return [starts](const std::vector<std::string>& args, bool feed, bool read) {
    if (starts) ++*starts;
    if (!args.empty() && args[0] == "@missing")
      return quorvel::ffmpeg::spawn_ffmpeg("/nonexistent/quorvel-ffmpeg", {}, feed, read);
    return quorvel::ffmpeg::spawn_ffmpeg("/bin/sh", args, feed, read);
  };
}

inline std::vector<std::string> sh(const std::string& script) { return {"-c", script}; }

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random_device values make a name unlikely to clash between runs.
    path_ = std::filesystem::temp_directory_path() / ("quorvel-live-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file gives an empty string, because the failed stream yields an empty range.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // The view points into s and is valid only while s lives unchanged.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs a program to its end and returns its standard output (its errors are read and dropped).
inline std::string run_capture(const std::string& program, const std::vector<std::string>& args) {
  auto p = quorvel::ffmpeg::spawn_ffmpeg(program, args, false, true);
  if (!p) return {};
  // stderr is read on its own thread so the child can't stall on a full stderr pipe while stdout
  // is read here. The thread is joined before p goes out of scope.
  std::thread drain([&] {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = p->stderr_reader.read(buf);
      if (!n || *n == 0) break;
    }
  });
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = p->stdout_reader->read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  (void)p->child->wait();
  drain.join();
  return out;
}

// Returns a pointer into status, or nullptr when no destination has that id. The pointer is valid
// only while status lives.
inline const json* destination(const json& status, const std::string& id) {
  for (const auto& d : status["destinations"])
    if (d["id"] == id) return &d;
  return nullptr;
}

}  // namespace live_test
