// The messages that travel on a recognition session's channel, the records that the speech
// commands answer with, and the plugin's error sentences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace speech {

using Json = nlohmann::ordered_json;
using webhost::Result;
using webhost::Status;

inline constexpr const char* kUnsupportedMessage = "Speech recognition isn't supported on this platform.";
inline constexpr const char* kStartOutOfMemoryMessage =
    "Speech recognition couldn't start: there isn't enough memory for the speech model.";
inline constexpr const char* kStartFailedMessage = "Speech recognition couldn't start";

// The plugin's errors: an I/O error carries the operating system's text, every other
// failure its own sentence, and the engine "none" the fixed unsupported sentence.
inline webhost::Error io_error(const std::error_code& ec) { return webhost::fail(ec.message()); }
inline webhost::Error speech_error(std::string text) { return webhost::fail(std::move(text)); }
inline webhost::Error unsupported_error() { return webhost::fail(kUnsupportedMessage); }

namespace event {
Json state(const std::string& state);  // "starting", "listening", "idle"
Json partial(const std::string& text);
Json final_text(const std::string& text);
Json error(const std::string& message);
Json model_progress(std::uint64_t downloaded, std::uint64_t total);
}  // namespace event

// Posts events on the channel of one start. Shared by the start, the session's threads and
// the session slot; callable from any thread. A failed post is dropped by the poster.
class EventSink {
 public:
  using Post = std::function<void(const Json&)>;
  explicit EventSink(Post post) : post_(std::move(post)) {}
  void send(const Json& event) const {
    if (post_) post_(event);
  }
  void state(const std::string& s) const { send(event::state(s)); }
  void partial(const std::string& text) const { send(event::partial(text)); }
  void final_text(const std::string& text) const { send(event::final_text(text)); }
  void error(const std::string& message) const { send(event::error(message)); }
  void model_progress(std::uint64_t downloaded, std::uint64_t total) const { send(event::model_progress(downloaded, total)); }

 private:
  Post post_;
};
using SinkPtr = std::shared_ptr<const EventSink>;

struct Availability {
  bool available = false;
  std::string backend;
  std::optional<std::string> reason;
  Json to_json() const;
};

struct EngineInfo {
  std::string id;
  std::string name;
  bool default_mic_only = false;
  Json to_json() const;
};

struct InputDevice {
  std::string id;
  std::string name;
  std::optional<std::string> kind;
  std::optional<std::string> note;
  Json to_json() const;
};

// `{"phrases": [...]}` or `[[...]]`; anything else is refused with the reason.
Result<std::vector<std::string>> parse_hints(const nlohmann::json& hints);

}  // namespace speech
