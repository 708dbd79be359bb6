// The online dictation session over a scripted backend: availability, start, messages,
// the watchdog and the restart policy.
#include <gtest/gtest.h>

#include <condition_variable>

#include "speech/dictation.h"

using namespace speech;
using namespace std::chrono_literals;

namespace {

// Counts the recognizer's starts, stops and cancels, shared with the test thread. `bump`
// increments under the lock and wakes waiters. `wait` blocks up to 10 s for a count to reach
// `at_least` and returns false on timeout.
struct Calls {
  std::mutex m;
  std::condition_variable cv;
  int starts = 0, stops = 0, cancels = 0;
  void bump(int& n) {
    std::lock_guard lock(m);
    ++n;
    cv.notify_all();
  }
  bool wait(int& n, int at_least) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return n >= at_least; });
  }
};

class ScriptedRecognizer : public DictationRecognizer {
 public:
  explicit ScriptedRecognizer(Calls& calls) : calls_(calls) {}
  DictationHandlers handlers;
  int compile_status = 0;
  std::vector<std::optional<DictationFailure>> start_results;  // by call; missing: success
  std::optional<DictationFailure> stop_result;

  std::optional<DictationFailure> add_dictation_constraint() override { return std::nullopt; }
  std::optional<DictationFailure> compile(int& status) override {
    status = compile_status;
    return std::nullopt;
  }
  // The session's callbacks are kept so a test can fire hypotheses, results, state changes and
  // completions by hand.
  std::optional<DictationFailure> set_handlers(DictationHandlers h) override {
    handlers = std::move(h);
    return std::nullopt;
  }
  // Both timeouts must be kDay100ns; any other value fails the test from inside the session's
  // start.
  std::optional<DictationFailure> set_timeouts(std::int64_t a, std::int64_t b) override {
    EXPECT_EQ(a, kDay100ns);
    EXPECT_EQ(b, kDay100ns);
    return std::nullopt;
  }
  std::optional<DictationFailure> start() override {
    std::optional<DictationFailure> r;
    {
      std::lock_guard lock(calls_.m);
      // The index is the count before this call, so start_results[0] answers the first start and
      // start_results[1] the first restart.
      const auto i = static_cast<std::size_t>(calls_.starts);
      if (i < start_results.size()) r = start_results[i];
    }
    calls_.bump(calls_.starts);
    return r;
  }
  std::optional<DictationFailure> stop() override {
    calls_.bump(calls_.stops);
    return stop_result;
  }
  std::optional<DictationFailure> cancel() override {
    calls_.bump(calls_.cancels);
    return std::nullopt;
  }

 private:
  Calls& calls_;
};

class ScriptedBackend : public DictationBackend {
 public:
  Calls calls;
  std::vector<std::string> languages{"en-GB", "de-DE"};
  std::optional<DictationFailure> list_failure;
  bool language_ok = true;
  std::vector<std::string> created;  // the language of each creation, "" for the system's
  std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>(calls);

  std::optional<DictationFailure> supported_languages(std::vector<std::string>& tags) override {
    if (list_failure) return list_failure;
    tags = languages;
    return std::nullopt;
  }
  bool language_valid(const std::string&) override { return language_ok; }
  // A null language means the system's and is recorded as ""; every creation hands back the same
  // scripted recognizer.
  std::optional<DictationFailure> create(const std::string* language, std::shared_ptr<DictationRecognizer>& out) override {
    created.push_back(language ? *language : "");
    out = recognizer;
    return std::nullopt;
  }
};

struct Events {
  std::mutex m;
  std::vector<std::string> list;
  SinkPtr sink() {
    // Flattens each event to text: a state as its name, an error as "error:" plus the message, and
    // anything else as type, colon and text, such as "partial:words".
    return std::make_shared<const EventSink>([this](const Json& e) {
      std::lock_guard lock(m);
      const std::string type = e["type"];
      if (type == "state") list.push_back(e["state"]);
      else if (type == "error") list.push_back("error:" + e["message"].get<std::string>());
      else list.push_back(type + ":" + e["text"].get<std::string>());
    });
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return list;
  }
};

// The time point is shared, so the `now` handed out in options keeps reading the value that
// `advance` moves, even after copies are made.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000s);
  DictationOptions options() {
    DictationOptions o;
    auto shared = t;
    o.now = [shared] { return *shared; };
    return o;
  }
  void advance(std::chrono::milliseconds d) { *t += d; }
};

}  // namespace

TEST(SpeechDictation, Availability) {
  ScriptedBackend backend;
  EXPECT_EQ(check_dictation(&backend, "en-US").to_json().dump(),
            R"({"available":true,"backend":"windows","reason":"Uses Windows online speech recognition."})");
  backend.languages = {"en-US"};
  // Tags match without regard to case, but en_US with an underscore doesn't match en-US.
  EXPECT_TRUE(check_dictation(&backend, "EN-us").available);
  auto underscore = check_dictation(&backend, "en_US");
  EXPECT_FALSE(underscore.available);
  EXPECT_EQ(*underscore.reason,
            "Windows dictation doesn't support en_US. Add the language's speech pack in Settings, or choose Whisper in "
            "the app's settings.");
  backend.list_failure = DictationFailure{kPrivacyError, "off"};
  EXPECT_EQ(*check_dictation(&backend, "en-US").reason,
            "Turn on Settings > Privacy & security > Speech > Online speech recognition to use dictation, or choose "
            "Whisper in the app's settings.");
  EXPECT_EQ(check_dictation(nullptr, "en-US").to_json().dump(),
            R"({"available":false,"backend":"windows","reason":"Speech recognition isn't supported on this platform."})");
  // The system text loses its trailing carriage return, newline and space.
  EXPECT_EQ(dictation_error_message({0x80004005u, "Unspecified error\r\n "}),
            "Windows speech recognition failed: Unspecified error");
}

TEST(SpeechDictation, StartFallbacksAndCompileFailure) {
  Events events;
  {
    ScriptedBackend backend;
    backend.language_ok = false;
    // An unusable tag isn't an error: the recognizer is created with the system's language
    // instead.
    auto s = start_dictation(&backend, "not a tag!", events.sink());
    ASSERT_TRUE(s);
    EXPECT_EQ(backend.created, (std::vector<std::string>{""}));
    (*s)->stop();
  }
  {
    ScriptedBackend backend;
    // A nonzero compile status fails the start, and the status number appears in the message.
    backend.recognizer->compile_status = 3;
    auto s = start_dictation(&backend, "en-US", events.sink());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.message(), "Windows couldn't prepare dictation (SpeechRecognitionResultStatus(3)).");
  }
  {
    ScriptedBackend backend;
    backend.recognizer->start_results = {DictationFailure{kPrivacyError, ""}};
    auto s = start_dictation(&backend, "en-US", events.sink());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.message().starts_with("Turn on Settings"));
  }
  EXPECT_EQ(start_dictation(nullptr, "en-US", events.sink()).message(), kUnsupportedMessage);
  EXPECT_TRUE(events.get().empty());  // a start sends nothing itself
}

TEST(SpeechDictation, HypothesesResultsAndStop) {
  ScriptedBackend backend;
  Events events;
  auto s = start_dictation(&backend, "en-US", events.sink());
  ASSERT_TRUE(s);
  auto& h = backend.recognizer->handlers;
  // Empty hypotheses and results send nothing; spaces inside a hypothesis are kept.
  h.hypothesis("");
  h.hypothesis(" hello ");
  h.result("");
  h.result("Hello there.");
  h.completed(dictation_status::Success);  // nothing
  EXPECT_EQ(events.get(), (std::vector<std::string>{"partial: hello ", "final:Hello there."}));
  backend.recognizer->stop_result = DictationFailure{1, "x"};
  (*s)->stop();
  EXPECT_EQ(backend.calls.stops, 1);
  EXPECT_EQ(backend.calls.cancels, 1);  // a failed stop cancels instead
  h.completed(dictation_status::NetworkFailure);  // after stop: ignored
  EXPECT_EQ(events.get().size(), 2u);
}

TEST(SpeechDictation, WatchdogFiresOnceAfterTwelveSecondsOfNoWords) {
  ScriptedBackend backend;
  Events events;
  FakeClock clock;
  auto s = start_dictation(&backend, "en-US", events.sink(), clock.options());
  ASSERT_TRUE(s);
  auto& h = backend.recognizer->handlers;
  // Trace: speech at 1000 s starts the count, and another state at 1005 s is ignored. Speech at
  // 1005 s and 1011.9 s stays under 12 s. The hypothesis resets the count. Two speech states at
  // 1031.9 s start a new count at 0 s. The one at 1043.9 s comes exactly 12 s later, so the
  // watchdog sends its error and idle and cancels.
  h.state_changed(kSpeechDetected);
  clock.advance(5000ms);
  h.state_changed(2);  // another state: ignored
  h.state_changed(kSpeechDetected);
  clock.advance(6900ms);
  h.state_changed(kSpeechDetected);  // third, 11.9 s after the first: nothing
  EXPECT_TRUE(events.get().empty());
  h.hypothesis("words");  // resets
  clock.advance(20000ms);
  h.state_changed(kSpeechDetected);
  h.state_changed(kSpeechDetected);
  EXPECT_EQ(events.get(), (std::vector<std::string>{"partial:words"}));
  clock.advance(12000ms);
  h.state_changed(kSpeechDetected);
  auto got = events.get();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[1].starts_with("error:Windows dictation hears you")) << got[1];
  EXPECT_EQ(got[2], "idle");
  EXPECT_TRUE(backend.calls.wait(backend.calls.cancels, 1));
  h.state_changed(kSpeechDetected);  // fires at most once
  h.completed(dictation_status::NetworkFailure);  // stopping: ignored
  EXPECT_EQ(events.get().size(), 3u);
  (*s)->stop();
}

TEST(SpeechDictation, ThreeSilentRestartsThenGivesUp) {
  ScriptedBackend backend;
  Events events;
  FakeClock clock;
  auto s = start_dictation(&backend, "en-US", events.sink(), clock.options());
  ASSERT_TRUE(s);
  auto& h = backend.recognizer->handlers;
  // Each network failure restarts at once, 10 s apart: starts reach 2, 3 and 4 at 1000, 1010 and
  // 1020 s. The fourth failure, at 1030 s, is one too many and ends the session.
  for (int i = 1; i <= 3; ++i) {
    h.completed(dictation_status::NetworkFailure);
    ASSERT_TRUE(backend.calls.wait(backend.calls.starts, 1 + i));
    clock.advance(10000ms);
  }
  EXPECT_TRUE(events.get().empty());
  h.completed(dictation_status::NetworkFailure);
  EXPECT_EQ(events.get(), (std::vector<std::string>{
                              "error:Windows dictation lost its connection to Microsoft's speech service.", "idle"}));
  // A minute after the first stops, restarts are allowed again.
  clock.advance(40000ms);
  // At 1070 s, 70 s after the first failure, a timeout restarts again, making the fifth start.
  h.completed(dictation_status::TimeoutExceeded);
  EXPECT_TRUE(backend.calls.wait(backend.calls.starts, 5));
  // Statuses that are not restarted end the session with their sentence.
  h.completed(dictation_status::MicrophoneUnavailable);
  h.completed(42);
  auto got = events.get();
  // Each ending sends an error then idle, giving six events: the connection sentence, the
  // microphone sentence and the sentence for an unknown status.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[2].starts_with("error:Windows dictation can't use the microphone."));
  EXPECT_EQ(got[4], "error:Windows dictation keeps stopping on its own. Choose Whisper in the app's settings to listen on this device instead.");
  (*s)->stop();
}

TEST(SpeechDictation, FailedRestartEndsTheSession) {
  ScriptedBackend backend;
  // The first start succeeds, and the restart that follows the audio-quality failure fails.
  backend.recognizer->start_results = {std::nullopt, DictationFailure{0x80004005u, "Unspecified error"}};
  Events events;
  auto s = start_dictation(&backend, "en-US", events.sink());
  ASSERT_TRUE(s);
  backend.recognizer->handlers.completed(dictation_status::AudioQualityFailure);
  ASSERT_TRUE(backend.calls.wait(backend.calls.starts, 2));
  // Polls for up to 5 s, in 500 rounds of 10 ms, until both events have arrived.
  for (int i = 0; i < 500 && events.get().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(events.get(), (std::vector<std::string>{"error:Windows speech recognition failed: Unspecified error", "idle"}));
  (*s)->stop();
}
