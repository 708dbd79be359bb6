// The online dictation engine: a session over the operating system's continuous
// dictation, reached through a small backend interface. It turns the backend's events into
// messages, watches for a service that hears speech but sends no words, restarts a session
// that stops on its own a limited number of times, and stops it. This platform has no
// dictation backend; tests drive the session with a scripted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/events.h"
#include "speech/session.h"

namespace speech {

struct DictationFailure {
  std::uint32_t code = 0;  // the platform's error code
  std::string message;     // the platform's text for it
};

inline constexpr std::uint32_t kPrivacyError = 0x80045509u;

namespace dictation_status {
inline constexpr int Success = 0, TopicLanguageNotSupported = 1, GrammarLanguageMismatch = 2,
                     GrammarCompilationFailure = 3, AudioQualityFailure = 4, UserCanceled = 5, Unknown = 6,
                     TimeoutExceeded = 7, PauseLimitExceeded = 8, NetworkFailure = 9, MicrophoneUnavailable = 10;
}
inline constexpr int kSpeechDetected = 5;  // recognizer state
inline constexpr std::int64_t kDay100ns = 864000000000;

struct DictationHandlers {
  std::function<void(const std::string& text)> hypothesis;  // UTF-8
  std::function<void(const std::string& text)> result;
  std::function<void(int state)> state_changed;
  std::function<void(int status)> completed;
};

// A recognizer with its continuous session. Every call waits for the operation to end.
class DictationRecognizer {
 public:
  virtual ~DictationRecognizer() = default;
  virtual std::optional<DictationFailure> add_dictation_constraint() = 0;
  virtual std::optional<DictationFailure> compile(int& status) = 0;
  virtual std::optional<DictationFailure> set_handlers(DictationHandlers handlers) = 0;
  virtual std::optional<DictationFailure> set_timeouts(std::int64_t initial_silence_100ns,
                                                       std::int64_t auto_stop_silence_100ns) = 0;
  virtual std::optional<DictationFailure> start() = 0;
  virtual std::optional<DictationFailure> stop() = 0;
  virtual std::optional<DictationFailure> cancel() = 0;
};

class DictationBackend {
 public:
  virtual ~DictationBackend() = default;
  virtual std::optional<DictationFailure> supported_languages(std::vector<std::string>& tags) = 0;
  virtual bool language_valid(const std::string& tag) = 0;
  // `language` null: the system's speech language.
  virtual std::optional<DictationFailure> create(const std::string* language,
                                                 std::shared_ptr<DictationRecognizer>& out) = 0;
};
using DictationBackendPtr = std::shared_ptr<DictationBackend>;

struct DictationOptions {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

std::string dictation_status_message(int status);
std::string dictation_error_message(const DictationFailure& failure);

Availability check_dictation(DictationBackend* backend, const std::string& tag);

class DictationSession : public SpeechSession {
 public:
  DictationSession(std::shared_ptr<DictationRecognizer> recognizer, std::shared_ptr<std::atomic<bool>> stopping)
      : recognizer_(std::move(recognizer)), stopping_(std::move(stopping)) {}
  void stop() override;

 private:
  std::shared_ptr<DictationRecognizer> recognizer_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

Result<std::unique_ptr<DictationSession>> start_dictation(DictationBackend* backend, const std::string& tag,
                                                          SinkPtr sink, DictationOptions options = {});

}  // namespace speech
