/*
 * Wraps a dictation backend's recognizer as a live session: it checks language support, builds,
 * compiles and starts the recognizer, and forwards its hypotheses, results and failures to the
 * event sink. The handler closures share a `stopping` flag with the session, plus a watchdog and a
 * restart log that decide when to give up or restart on their own. That state is guarded by
 * mutexes. The handlers hold only a weak reference to the recognizer and run restarts and cancels
 * on detached threads.
 */
#include "speech/dictation.h"

#include <deque>
#include <mutex>
#include <thread>

namespace speech {
using Clock = std::chrono::steady_clock;
using namespace dictation_status;

namespace {

constexpr const char* kWatchdogMessage =
    "Windows dictation hears you, but Microsoft's speech service isn't sending back any words. Choose Whisper in the "
    "app's settings to listen on this device instead.";

// Only A–Z are lowered; any other byte is left unchanged.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "en-us" gives "en"; with no dash, the whole string is returned.
std::string before_dash(const std::string& s) { return s.substr(0, s.find('-')); }

// Counts speech-detected state changes since the last non-empty hypothesis or result, which reset
// it.
struct Watchdog {
  std::mutex mutex;
  std::optional<Clock::time_point> first_detected;
  std::uint32_t detected_count = 0;
  void reset() {
    std::lock_guard lock(mutex);
    first_detected.reset();
    detected_count = 0;
  }
};

// Start times of recent automatic restarts, used to refuse a fourth restart within 60 s.
struct RestartLog {
  std::mutex mutex;
  std::deque<Clock::time_point> entries;
};

// Truncates, so 11.9 s counts as 11.
long whole_seconds(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

}  // namespace

// Any status without its own case gets the generic "keeps stopping" text.
std::string dictation_status_message(int status) {
  switch (status) {
    case TopicLanguageNotSupported:
      return "Windows dictation doesn't support this language. Add its speech pack in Settings, or choose Whisper in the "
             "app's settings.";
    case AudioQualityFailure: return "Windows dictation couldn't make out the microphone's sound.";
    case TimeoutExceeded:
    case PauseLimitExceeded: return "Windows dictation stopped after a long silence.";
    case NetworkFailure: return "Windows dictation lost its connection to Microsoft's speech service.";
    case MicrophoneUnavailable:
      return "Windows dictation can't use the microphone. Check Settings > Privacy & security > Microphone, and that the "
             "default microphone is connected.";
    default:
      return "Windows dictation keeps stopping on its own. Choose Whisper in the app's settings to listen on this device "
             "instead.";
  }
}

// Trailing spaces, tabs and line breaks are stripped from the backend's message before it is
// prefixed.
std::string dictation_error_message(const DictationFailure& failure) {
  if (failure.code == kPrivacyError)
    return "Turn on Settings > Privacy & security > Speech > Online speech recognition to use dictation, or choose "
           "Whisper in the app's settings.";
  std::string text = failure.message;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return "Windows speech recognition failed: " + text;
}

// The match ignores case and accepts either the full tag or the same primary subtag; for example,
// wanted "en-GB" against "en-US" matches on "en". A failed language listing is reported as
// unavailable with its message.
Availability check_dictation(DictationBackend* backend, const std::string& tag) {
  if (!backend) return {false, "windows", kUnsupportedMessage};
  const std::string wanted = lower_ascii(tag);
  const std::string wanted_primary = before_dash(wanted);
  std::vector<std::string> tags;
  if (auto f = backend->supported_languages(tags)) return {false, "windows", dictation_error_message(*f)};
  for (const auto& t : tags) {
    const std::string have = lower_ascii(t);
    if (have == wanted || before_dash(have) == wanted_primary)
      return {true, "windows", "Uses Windows online speech recognition."};
  }
  return {false, "windows",
          "Windows dictation doesn't support " + tag +
              ". Add the language's speech pack in Settings, or choose Whisper in the app's settings."};
}

// The flag is set first so that the handlers ignore the completion this stop causes. Cancel is
// tried only when `stop` reports a failure.
void DictationSession::stop() {
  stopping_->exchange(true);
  if (recognizer_->stop()) (void)recognizer_->cancel();
  recognizer_.reset();
}

Result<std::unique_ptr<DictationSession>> start_dictation(DictationBackend* backend, const std::string& tag,
                                                          SinkPtr sink, DictationOptions options) {
  if (!backend) return unsupported_error();
  std::shared_ptr<DictationRecognizer> recognizer;
  std::optional<DictationFailure> failure;
  // The requested language is tried only if the backend calls it valid. Otherwise, or if no
  // recognizer results, the backend's default is created, and its failure replaces the first one.
  if (backend->language_valid(tag)) failure = backend->create(&tag, recognizer);
  if (!recognizer) {
    failure = backend->create(nullptr, recognizer);
    if (failure || !recognizer) return speech_error(dictation_error_message(failure.value_or(DictationFailure{})));
  }
  if (auto f = recognizer->add_dictation_constraint()) return speech_error(dictation_error_message(*f));
  int status = Success;
  if (auto f = recognizer->compile(status)) return speech_error(dictation_error_message(*f));
  // The compile call itself succeeded, but a non-success status still fails the start, with the
  // number included in the message.
  if (status != Success)
    return speech_error("Windows couldn't prepare dictation (SpeechRecognitionResultStatus(" + std::to_string(status) + ")).");

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto watchdog = std::make_shared<Watchdog>();
  auto restarts = std::make_shared<RestartLog>();
  std::weak_ptr<DictationRecognizer> weak = recognizer;
  // `options.now` supplies the clock for both the watchdog and the restart window.
  auto now = options.now;

  DictationHandlers h;
  // Empty texts are ignored and do not reset the watchdog.
  h.hypothesis = [watchdog, sink](const std::string& text) {
    if (text.empty()) return;
    watchdog->reset();
    sink->partial(text);
  };
  h.result = [watchdog, sink](const std::string& text) {
    if (text.empty()) return;
    watchdog->reset();
    sink->final_text(text);
  };
  // This fires on the third or later detection once more than 11 whole seconds have passed since
  // the first with no text between. For example, detections at 0, 5 and 12.5 s give 12 > 11 and
  // fire, while 11.9 s gives 11 and does not. The `exchange` makes it fire once and marks the
  // session as stopping, so the cancel's completion is ignored.
  h.state_changed = [watchdog, stopping, sink, weak, now](int state) {
    if (state != kSpeechDetected) return;
    bool fire = false;
    {
      std::lock_guard lock(watchdog->mutex);
      ++watchdog->detected_count;
      if (!watchdog->first_detected) watchdog->first_detected = now();
      fire = watchdog->detected_count > 2 && whole_seconds(now() - *watchdog->first_detected) > 11;
    }
    if (!fire || stopping->exchange(true)) return;
    sink->error(kWatchdogMessage);
    sink->state("idle");
    if (auto r = weak.lock()) std::thread([r] { (void)r->cancel(); }).detach();
  };
  // Restartable failures restart unless 3 restarts already fall within the last 60 s. For example,
  // with restarts at 0, 20 and 40 s, a failure at 50 s is refused. At 61 s the entry at 0 is
  // pruned and the restart goes ahead. The time is logged even when the restart is refused.
  h.completed = [stopping, sink, restarts, weak, now](int status) {
    if (stopping->load()) return;
    if (status == Success || status == UserCanceled) return;
    const bool restartable = status == AudioQualityFailure || status == Unknown || status == TimeoutExceeded ||
                             status == PauseLimitExceeded || status == NetworkFailure;
    if (restartable) {
      std::size_t recent;
      {
        std::lock_guard lock(restarts->mutex);
        const auto t = now();
        auto& e = restarts->entries;
        while (!e.empty() && whole_seconds(t - e.front()) >= 60) e.pop_front();
        recent = e.size();
        e.push_back(t);
      }
      if (recent < 3) {
        if (auto r = weak.lock()) {
          std::thread([r, stopping, sink] {
            // This is checked again because the session may stop before the detached thread runs.
            if (stopping->load()) return;
            if (auto f = r->start()) {
              sink->error(dictation_error_message(*f));
              sink->state("idle");
            }
          }).detach();
        }
        return;
      }
    }
    // Non-restartable statuses, and refused restarts, end in an error followed by "idle".
    sink->error(dictation_status_message(status));
    sink->state("idle");
  };

  if (auto f = recognizer->set_handlers(std::move(h))) return speech_error(dictation_error_message(*f));
  if (auto f = recognizer->set_timeouts(kDay100ns, kDay100ns)) return speech_error(dictation_error_message(*f));
  if (auto f = recognizer->start()) return speech_error(dictation_error_message(*f));
  // The session takes the recognizer and shares the `stopping` flag with the handlers.
  return std::make_unique<DictationSession>(std::move(recognizer), stopping);
}

}  // namespace speech
