// Pure parts of the speech plugin: records, engine choice, resampling, capture conversion,
// microphone choice, segmentation, text clean-up, word timing and session control.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "speech/capture.h"
#include "speech/dictation.h"
#include "speech/engines.h"
#include "speech/model_store.h"
#include "speech/segmenter.h"
#include "speech/session_control.h"
#include "speech/transcribe.h"
#include "speech/wav_audio.h"
#include "speech/whisper_engine.h"
#include "speech/whisper_session.h"

using namespace speech;

namespace {

// Sets a variable, or unsets it when `value` is null, for one scope, then restores the earlier
// value or its absence. This keeps `TP_SPEECH_*` settings from leaking from one case into the
// next.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// Collects every event a sink receives. The lock is needed because capture threads deliver events
// from other threads. `summary` reduces each event to a short string for comparison.
struct Recorder {
  std::mutex m;
  std::vector<Json> events;
  SinkPtr sink() {
    return std::make_shared<const EventSink>([this](const Json& e) {
      std::lock_guard lock(m);
      events.push_back(e);
    });
  }
  std::vector<std::string> summary() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& e : events) {
      const std::string type = e["type"];
      // State events become their state name; partial and final become "type:text"; errors become
      // "error:message"; any other type becomes just the type.
      if (type == "state") out.push_back(e["state"].get<std::string>());
      else if (type == "partial" || type == "final") out.push_back(type + ":" + e["text"].get<std::string>());
      else if (type == "error") out.push_back("error:" + e["message"].get<std::string>());
      else out.push_back(type);
    }
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

TEST(SpeechRecords, KeysInOrderAndOmittedWhenAbsent) {
  EXPECT_EQ(engine_info(Engine::Whisper).to_json().dump(), R"J({"id":"whisper","name":"Whisper (on this device)"})J");
  EXPECT_EQ(engine_info(Engine::Windows).to_json().dump(),
            R"J({"id":"windows","name":"Windows speech (online)","defaultMicOnly":true})J");
  // A `reason` of nullopt produces no "reason" key at all.
  EXPECT_EQ((Availability{true, "whisper", std::nullopt}.to_json().dump()), R"({"available":true,"backend":"whisper"})");
  EXPECT_EQ(event::model_progress(5, 5).dump(), R"({"type":"modelProgress","downloadedBytes":5,"totalBytes":5})");
  EXPECT_EQ(event::state("idle").dump(), R"({"type":"state","state":"idle"})");
  EXPECT_EQ((InputDevice{"a", "b", std::nullopt, std::nullopt}.to_json().dump()), R"({"id":"a","name":"b"})");
}

// Accepted forms are an object whose "phrases" array holds strings (extra keys allowed) or an
// array holding exactly one array of strings. An empty object, two inner arrays, a bare string and
// a non-string phrase are rejected.
TEST(SpeechRecords, HintsForms) {
  EXPECT_TRUE(parse_hints(nlohmann::json::parse(R"({"phrases":[]})")));
  EXPECT_TRUE(parse_hints(nlohmann::json::parse(R"({"phrases":["a"],"other":1})")));
  EXPECT_TRUE(parse_hints(nlohmann::json::parse(R"([["a","b"]])")));
  EXPECT_FALSE(parse_hints(nlohmann::json::parse(R"({})")));
  EXPECT_FALSE(parse_hints(nlohmann::json::parse(R"([["a"],["b"]])")));
  EXPECT_FALSE(parse_hints(nlohmann::json::parse(R"("a")")));
  EXPECT_FALSE(parse_hints(nlohmann::json::parse(R"({"phrases":[1]})")));
}

// ---------------------------------------------------------------------------------------------
// Engines

TEST(SpeechEngines, ChoiceTable) {
  struct Case {
    const char* env;
    bool cpu_ok;
    std::optional<std::string> requested;
    Engine expected;
  };
  // With the variable unset, a request that matches exactly wins, even "whisper" on an unfit
  // processor. Otherwise the first of `available_engines(cpu_ok)` is used. A matching variable
  // overrides the request, while one that does not match ("Whisper", "") is ignored.
  const Case cases[] = {
      {nullptr, true, std::nullopt, Engine::Whisper},
      {nullptr, true, "whisper", Engine::Whisper},
      {nullptr, true, "windows", Engine::Windows},
      {nullptr, true, "other", Engine::Whisper},
      {nullptr, true, "Whisper", Engine::Whisper},  // no match: the first offered
      {nullptr, false, std::nullopt, Engine::Windows},
      {nullptr, false, "unknown", Engine::Windows},
      {nullptr, false, "whisper", Engine::Whisper},
      {"whisper", true, "windows", Engine::Whisper},
      {"whisper", false, "windows", Engine::Whisper},
      {"Whisper", true, "windows", Engine::Windows},
      {"", false, std::nullopt, Engine::Windows},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop so each case sets and then restores the variable.
    EnvGuard env("TP_SPEECH_BACKEND", c.env);
    EXPECT_EQ(choose_engine(c.requested, c.cpu_ok), c.expected)
        << (c.env ? c.env : "(unset)") << " / " << c.requested.value_or("(none)") << " / cpu " << c.cpu_ok;
  }
  EXPECT_EQ(available_engines(true), (std::vector<Engine>{Engine::Whisper, Engine::Windows}));
  EXPECT_EQ(available_engines(false), (std::vector<Engine>{Engine::Windows, Engine::Whisper}));
}

TEST(SpeechEngines, ProcessorCheckAndThreads) {
  // All four flags must be set. Clearing any single one fails with `kCpuMessage`.
  EXPECT_TRUE(check_cpu_features({true, true, true, true}));
  for (int missing = 0; missing < 4; ++missing) {
    CpuFeatures f{true, true, true, true};
    bool* flags[] = {&f.avx2, &f.fma, &f.f16c, &f.bmi2};
    *flags[missing] = false;
    auto st = check_cpu_features(f);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.message(), kCpuMessage);
  }
  // Unknown or zero counts expect 4 threads. The other rows fit half the count, at least 2 and at
  // most 8: 7 gives 3 and 32 gives 8.
  const std::pair<std::optional<unsigned>, int> counts[] = {{std::nullopt, 4}, {0u, 4}, {1u, 2}, {4u, 2}, {5u, 2},
                                                            {6u, 3},          {7u, 3}, {12u, 6}, {16u, 8}, {32u, 8}};
  for (auto [n, want] : counts) EXPECT_EQ(whisper_thread_count(n), want);
}

TEST(SpeechModels, ModelForLanguageAndCodes) {
  const auto config = ModelStoreConfig::defaults();
  // English tags in any case, with either '-' or '_' as separator, pick the English-only model.
  // Three-letter "eng", "english", "e", empty and no tag all get the multilingual one.
  for (const char* tag : {"en-US", "EN", "en_GB", "EN-gb", "en_US", "EN_gb"})
    EXPECT_EQ(model_for_language(config, std::string(tag)).file_name, "ggml-base.en.bin") << tag;
  for (const char* tag : {"eng", "eng-US", "de-DE", "", "english", "e"})
    EXPECT_EQ(model_for_language(config, std::string(tag)).file_name, "ggml-base.bin") << tag;
  EXPECT_EQ(model_for_language(config, std::nullopt).file_name, "ggml-base.bin");

  const std::pair<const char*, const char*> codes[] = {
      {"zh-Hant-TW", "zh"}, {"yue-HK", "zh"}, {"cmn", "zh"}, {"fil-PH", "tl"}, {"nb-NO", "no"}, {"jv", "jw"},
      {"iw", "he"},         {"in", "id"},     {"ji", "yi"},  {"pt_BR", "pt"},  {"xx", "auto"}, {"", "auto"},
      {"ENGLISH", "english"}, {"de-DE", "de"}};
  for (auto [tag, code] : codes) EXPECT_EQ(whisper_language_code(tag), code) << tag;
  // The length-3 constructor keeps the NUL inside the value instead of ending the string there.
  // Such a tag maps to "auto".
  EXPECT_EQ(whisper_language_code(std::string("e\0n", 3)), "auto");
}

TEST(SpeechModels, ContentLength) {
  // Plain decimal with an optional leading '+' is accepted across the full 64-bit range. Letters,
  // a minus sign, an empty string, a lone '+', UINT64_MAX + 1, an inner space and a non-ASCII byte
  // are rejected.
  EXPECT_EQ(parse_content_length("123"), 123u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"abc", "-5", "", "+", "18446744073709551616", "1 2", "12\x80"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;
}

TEST(SpeechModels, AvailabilityTexts) {
  if (!check_cpu_features()) GTEST_SKIP() << "processor without AVX2";
  // The process id in the name keeps concurrent test processes from sharing the directory.
  auto dir = std::filesystem::temp_directory_path() / ("speech-avail-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto config = ModelStoreConfig::defaults();
  auto a = whisper_availability(config, dir, "EN_gb");
  EXPECT_EQ(a.to_json().dump(),
            R"({"available":true,"backend":"whisper","reason":"Uses a local Whisper model; the first start downloads it (147 MB)."})");
  // The expectation is that a file with the model's name, here holding one byte, counts as
  // present, so the download reason disappears.
  std::ofstream(dir / "ggml-base.en.bin") << "x";
  EXPECT_EQ(whisper_availability(config, dir, "EN_gb").to_json().dump(), R"({"available":true,"backend":"whisper"})");
  EXPECT_TRUE(whisper_availability(config, dir, "eng-US").reason.has_value());  // the multilingual one is missing
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Resampling and capture

TEST(SpeechResampler, TapCounts) {
  // Rates up to 16 kHz use a single tap. The other rates get filters whose taps must sum to 1
  // within 1e-5, so a constant input keeps its level.
  const std::pair<std::uint32_t, std::size_t> taps[] = {{8000, 1},  {16000, 1},  {16001, 37}, {22050, 49},
                                                        {24000, 53}, {32000, 71}, {44100, 99}, {48000, 107}, {96000, 213}};
  for (auto [rate, n] : taps) {
    Resampler r(rate);
    EXPECT_EQ(r.taps().size(), n) << rate;
    float sum = 0;
    for (float t : r.taps()) sum += t;
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << rate;
  }
}

TEST(SpeechResampler, SampleCounts) {
  struct Case {
    std::uint32_t rate;
    std::size_t block;
    std::vector<std::size_t> outputs;  // per call
  };
  // The first call comes out short by the samples held back; later calls give 160 outputs per 10
  // ms block, for example 480 inputs at 48 kHz.
  const Case cases[] = {
      {16000, 160, {159, 160, 160}},
      {48000, 480, {160, 160, 160}},
      {8000, 80, {158, 160, 160}},  // every input followed by a midpoint
      {44100, 441, {160, 160, 160, 160}},
  };
  for (const auto& c : cases) {
    Resampler r(c.rate);
    std::vector<float> in(c.block, 0.25f);
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
      std::vector<float> out;
      r.resample(in, out);
      EXPECT_EQ(out.size(), c.outputs[i]) << c.rate << " call " << i;
    }
  }
  // Long run: exactly 16,000 per second.
  for (std::uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
    Resampler r(rate);
    // Uses 10 ms blocks when the rate is a multiple of 100 and 20 ms otherwise: 22,050 gives 441
    // and 48,000 gives 480. Three seconds at 48 kHz is 300 calls, which should yield 48,000
    // samples within 2.
    const std::size_t block = rate % 100 ? rate / 50 : rate / 100;
    std::vector<float> in(block, 0.0f), out;
    for (std::size_t i = 0; i < rate * 3 / block; ++i) r.resample(in, out);
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 2.0) << rate;
  }
  std::vector<float> out;
  Resampler r(48000);
  r.resample({}, out);
  EXPECT_TRUE(out.empty());
}

// At 16 kHz each call passes its samples through except the last one, which comes out at the start
// of the next call.
TEST(SpeechResampler, SixteenKilohertzIsDelayedByOneSample) {
  Resampler r(16000);
  std::vector<float> a{1, 2, 3, 4}, b{5, 6, 7, 8}, out;
  r.resample(a, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  out.clear();
  r.resample(b, out);
  EXPECT_EQ(out, (std::vector<float>{4, 5, 6, 7}));
  Resampler half(8000);
  out.clear();
  std::vector<float> c{0, 2, 4};
  half.resample(c, out);
  // At 8 kHz each input is followed by the midpoint to the next input: 0, 1, 2, 3. The 4 is held
  // because its midpoint needs the following sample.
  EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3}));
}

TEST(SpeechCapture, FormatsAndChannelsBecomeMono) {
  // The state is built at 16 kHz so resampling only delays by one sample. The second block is
  // silence (zero, or 0x8000 for unsigned), so the output ends with the held sample and one 0.0.
  auto run = [](SampleFormat f, std::uint16_t channels, std::vector<std::uint8_t> bytes) {
    auto buffer = std::make_shared<CaptureBuffer>();
    CaptureState state(channels, 16000, f, buffer);
    state.on_block(bytes);
    bytes.assign(bytes.size(), 0);
    if (f == SampleFormat::U16)
      for (std::size_t i = 1; i < bytes.size(); i += 2) bytes[i] = 0x80;
    state.on_block(bytes);  // pushes the delayed sample out
    return buffer->take();
  };
  auto le16 = [](std::initializer_list<std::uint16_t> v) {
    std::vector<std::uint8_t> b;
    for (auto x : v) b.insert(b.end(), {std::uint8_t(x & 0xff), std::uint8_t(x >> 8)});
    return b;
  };
  auto le32 = [](std::initializer_list<std::uint32_t> v) {
    std::vector<std::uint8_t> b;
    for (auto x : v) b.insert(b.end(), {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24)});
    return b;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Signed 0x4000 is 16,384, which scales to 0.5. U16 is offset by 0x8000, so 0xC000 also gives
  // 0.5. The stereo F32 pairs are averaged: (0.25+0.75)/2 = 0.5 and (-1+0)/2 = -0.5.
  EXPECT_EQ(run(SampleFormat::I16, 1, le16({0x4000, 0xC000})), (std::vector<float>{0.5f, -0.5f, 0.0f}));
  EXPECT_EQ(run(SampleFormat::U16, 1, le16({0xC000, 0x4000})), (std::vector<float>{0.5f, -0.5f, 0.0f}));
  EXPECT_EQ(run(SampleFormat::I32, 1, le32({0x40000000u, 0xC0000000u})), (std::vector<float>{0.5f, -0.5f, 0.0f}));
  EXPECT_EQ(run(SampleFormat::F32, 2, f32({0.25f, 0.75f, -1.0f, 0.0f})), (std::vector<float>{0.5f, -0.5f, 0.0f}));
  EXPECT_FALSE(sample_format_accepted(SampleFormat::I24));
  EXPECT_STREQ(sample_format_name(SampleFormat::I24), "I24");
  EXPECT_EQ(describe({AudioErrorKind::DeviceNotAvailable, {}}),
            "The requested audio device is not available. It may have been disconnected.");
  EXPECT_EQ(describe({AudioErrorKind::BackendError, "detail"}), "detail");
}

namespace {

// Builds a mono 16 kHz float fake device whose id and name may be absent.
FakeDeviceSpec device(std::optional<std::string> id, std::optional<std::string> name) {
  FakeDeviceSpec s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.audio.config = {1, 16000, SampleFormat::F32};
  return s;
}

}  // namespace

TEST(SpeechCapture, MicrophoneChoiceAndListing) {
  FakeAudioLayer layer;
  // The device with no id is left out of the listing. The device with no name is listed with its
  // id in the name field.
  layer.specs = {device("id-a", "Desk mic"), device("id-b", std::nullopt), device(std::nullopt, "Nameless")};
  layer.default_index = 0;
  EnvGuard unset("TP_SPEECH_INPUT_DEVICE", nullptr);

  auto listed = list_input_devices(layer);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].to_json().dump(), R"({"id":"id-a","name":"Desk mic"})");
  EXPECT_EQ(listed[1].to_json().dump(), R"({"id":"id-b","name":"id-b"})");

  // `choose_microphone` matches by id or by name. An unknown request falls back to the default
  // device, and the environment variable overrides the request.
  EXPECT_EQ(*(*choose_microphone(layer, "id-b"))->id(), "id-b");
  EXPECT_EQ(*(*choose_microphone(layer, "Nameless"))->name(), "Nameless");
  EXPECT_EQ(*(*choose_microphone(layer, "unplugged"))->id(), "id-a");  // falls back silently
  EXPECT_EQ(*(*choose_microphone(layer, std::nullopt))->id(), "id-a");
  {
    EnvGuard env("TP_SPEECH_INPUT_DEVICE", "id-b");
    EXPECT_EQ(*(*choose_microphone(layer, "id-a"))->id(), "id-b");
  }
  {
    EnvGuard env("TP_SPEECH_INPUT_DEVICE", "Gone");
    auto r = choose_microphone(layer, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "No input device named Gone.");
  }
  layer.default_index = -1;
  // With no default device the choice fails; an enumeration failure yields an empty list rather
  // than an error.
  EXPECT_EQ(choose_microphone(layer, std::nullopt).message(), "No microphone was found.");
  layer.enumeration_fails = true;
  EXPECT_TRUE(list_input_devices(layer).empty());
}

TEST(SpeechCapture, ThreadRepliesAndReportsStreamErrors) {
  EnvGuard unset("TP_SPEECH_INPUT_DEVICE", nullptr);
  struct Case {
    std::function<void(FakeDeviceSpec&)> setup;
    std::optional<std::string> reply;
  };
  // Each case injects a failure at one stage. `reply` is the message expected on the promise, and
  // nullopt means the capture started.
  const Case cases[] = {
      {[](FakeDeviceSpec&) {}, std::nullopt},
      {[](FakeDeviceSpec& s) { s.audio.config.format = SampleFormat::I24; }, "Unsupported microphone format I24."},
      {[](FakeDeviceSpec& s) { s.config_error = AudioError{AudioErrorKind::PermissionDenied, {}}; },
       "Permission denied. Grant the required access and retry."},
      {[](FakeDeviceSpec& s) { s.open_error = AudioError{AudioErrorKind::DeviceBusy, {}}; },
       "The requested device is temporarily busy. Another application or stream may be using it."},
      {[](FakeDeviceSpec& s) { s.start_error = AudioError{AudioErrorKind::BackendError, "it broke"}; }, "it broke"},
  };
  for (const auto& c : cases) {
    auto layer = std::make_shared<FakeAudioLayer>();
    layer->specs = {device("mic", "Mic")};
    layer->specs[0].audio.bytes.assign(16000 * 4, 0);
    layer->specs[0].speed = 0;
    // The expected events show that only DeviceNotAvailable is reported; Xrun and RouteChanged add
    // no event.
    layer->specs[0].stream_errors = {{AudioErrorKind::Xrun, {}}, {AudioErrorKind::RouteChanged, {}},
                                     {AudioErrorKind::DeviceNotAvailable, {}}};
    c.setup(layer->specs[0]);
    Recorder rec;
    auto buffer = std::make_shared<CaptureBuffer>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<std::optional<std::string>> reply;
    auto answer = reply.get_future();
    std::thread t(capture_thread, std::move(reply), layer, std::nullopt, buffer, rec.sink(), stop);
    // The future must be answered before the test goes on, whether capture started or failed.
    EXPECT_EQ(answer.get(), c.reply);
    if (!c.reply) {
      // Waits up to about two seconds (200 × 10 ms) for the first audio before asking the thread
      // to stop.
      for (int i = 0; i < 200 && buffer->take().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop->store(true);
    }
    t.join();
    // Every case, failed or not, must leave no stream open.
    EXPECT_EQ(layer->streams_open(), 0);
    if (!c.reply) {
      EXPECT_EQ(rec.summary(), (std::vector<std::string>{
                                   "error:Microphone error: The requested audio device is not available. It may have been disconnected."}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Segmentation

namespace {

// A sine with steps of 0.3 radians; at amplitude 0.3 its RMS is about 0.21.
std::vector<float> tone(std::size_t n, float amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(static_cast<float>(i) * 0.3f);
  return v;
}

// Records the sample count of every recognition. The default answer is "text" plus n / 8000, so
// 90,000 samples give "text 11".
struct FakeRecognizer {
  std::vector<std::size_t> calls;  // sample counts
  std::function<Result<std::string>(std::size_t)> answer = [](std::size_t n) -> Result<std::string> {
    return "text " + std::to_string(n / 8000);
  };
  RecognizeFn fn() {
    return [this](std::span<const float> s) {
      calls.push_back(s.size());
      return answer(s.size());
    };
  }
};

}  // namespace

TEST(SpeechSegmenter, SilenceOnlyKeepsPreRollAndSendsNothing) {
  Segmenter seg;
  FakeRecognizer rec;
  Recorder out;
  auto sink = out.sink();
  // 20 blocks of 2,500 is 50,000 samples of silence, yet at most 8,000 are kept as pre-roll.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(seg.process_audio_block(std::vector<float>(2500, 0.0f), rec.fn(), *sink));
  EXPECT_LE(seg.held(), 8000u);
  EXPECT_FLOAT_EQ(seg.noise_floor(), 0.0001f);  // digital silence drops the floor to its lowest
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(out.summary().empty());
  ASSERT_TRUE(seg.flush_utterance(rec.fn(), *sink));
  EXPECT_TRUE(out.summary().empty());
}

TEST(SpeechSegmenter, UtteranceGivesPartialsThenFinal) {
  Segmenter seg;
  FakeRecognizer rec;
  rec.answer = [](std::size_t n) -> Result<std::string> { return std::string(n < 20000 ? "hello" : "hello world"); };
  Recorder out;
  auto sink = out.sink();
  // After 16,000 silent samples, exactly 8,000 remain as pre-roll.
  ASSERT_TRUE(seg.process_audio_block(std::vector<float>(16000, 0.0f), rec.fn(), *sink));
  EXPECT_EQ(seg.held(), 8000u);
  // Speech: the first recognition covers the pre-roll as well.
  ASSERT_TRUE(seg.process_audio_block(tone(4800, 0.3f), rec.fn(), *sink));
  ASSERT_EQ(rec.calls.size(), 1u);
  // The 8,000 pre-roll samples plus 4,800 of tone give 12,800.
  EXPECT_EQ(rec.calls[0], 12800u);
  ASSERT_TRUE(seg.process_audio_block(tone(2400, 0.3f), rec.fn(), *sink));  // same text: no second partial
  ASSERT_TRUE(seg.process_audio_block(tone(4800, 0.3f), rec.fn(), *sink));
  // 0.7 s of quiet ends it.
  ASSERT_TRUE(seg.process_audio_block(std::vector<float>(11200, 0.0f), rec.fn(), *sink));
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"partial:hello", "partial:hello world", "final:hello world"}));
  EXPECT_FALSE(seg.speaking());
  EXPECT_EQ(seg.held(), 0u);
}

TEST(SpeechSegmenter, EmptyLastRecognitionFinalsThePreviousPartial) {
  Segmenter seg;
  FakeRecognizer rec;
  int n = 0;
  // The first recognition returns "kept" and every later one returns "", so the final has to fall
  // back to the earlier partial.
  rec.answer = [&](std::size_t) -> Result<std::string> { return std::string(++n == 1 ? "kept" : ""); };
  Recorder out;
  auto sink = out.sink();
  ASSERT_TRUE(seg.process_audio_block(tone(9600, 0.3f), rec.fn(), *sink));
  ASSERT_TRUE(seg.process_audio_block(std::vector<float>(12000, 0.0f), rec.fn(), *sink));
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"partial:kept", "final:kept"}));
}

TEST(SpeechSegmenter, LevelEqualToThresholdIsNotSpeech) {
  // After digital silence the threshold is 0.002; find a block whose level is exactly that.
  std::vector<float> block(1600, 0.0f);
  // Starting at 0.08 with 1,599 zeros gives an RMS of 0.08 / 40 = 0.002. The loop steps `block[0]`
  // by one ulp at a time, for at most 64 steps, until float rounding gives exactly 0.002.
  float x = 0.08f;
  for (int i = 0; i < 64 && rms(block) != 0.002f; ++i) {
    block[0] = x;
    x = rms(block) < 0.002f ? std::nextafter(x, 1.0f) : std::nextafter(x, 0.0f);
  }
  ASSERT_EQ(rms(block), 0.002f);
  Segmenter seg;
  FakeRecognizer rec;
  Recorder out;
  auto sink = out.sink();
  ASSERT_TRUE(seg.process_audio_block(std::vector<float>(1600, 0.0f), rec.fn(), *sink));
  ASSERT_TRUE(seg.process_audio_block(block, rec.fn(), *sink));
  EXPECT_FALSE(seg.speaking());
  // Moves the level just above the threshold, which the test expects to count as speech.
  block[0] = std::nextafter(block[0], 1.0f) * 1.01f;
  ASSERT_TRUE(seg.process_audio_block(block, rec.fn(), *sink));
  EXPECT_TRUE(seg.speaking());
}

TEST(SpeechSegmenter, LongSpeechIsCutAtTheQuietestFrame) {
  Segmenter seg;
  FakeRecognizer rec;
  Recorder out;
  auto sink = out.sink();
  // 6.1 s of speech with a quiet dip on the candidate grid (97,600 - 24,000 + 40 x 400).
  auto v = tone(97600, 0.3f);
  // The dip spans 800 samples at level 0.01. The cut expected at 90,000 is its midpoint.
  for (std::size_t i = 89600; i < 90400; ++i) v[i] = 0.01f;
  ASSERT_TRUE(seg.process_audio_block(v, rec.fn(), *sink));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], 89600u + 400u);
  // 97,600 − 90,000 = 7,600 samples stay held for the continuing speech.
  EXPECT_EQ(seg.held(), 97600u - 90000u);
  EXPECT_TRUE(seg.speaking());
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"final:text 11"}));
  // The partial after a cut is sent even when it equals the text before it.
  rec.answer = [](std::size_t) -> Result<std::string> { return std::string("text 11"); };
  ASSERT_TRUE(seg.process_audio_block(tone(1600, 0.3f), rec.fn(), *sink));
  EXPECT_EQ(out.summary().back(), "partial:text 11");
}

TEST(SpeechSegmenter, FailuresKeepTheAudioAndTheStopFlushes) {
  Segmenter seg;
  FakeRecognizer rec;
  rec.answer = [](std::size_t) -> Result<std::string> { return speech_error("Whisper failed: x"); };
  Recorder out;
  auto sink = out.sink();
  // The recognizer's error is returned unchanged, and all 9,600 samples stay held for a retry.
  auto st = seg.process_audio_block(tone(9600, 0.3f), rec.fn(), *sink);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "Whisper failed: x");
  EXPECT_EQ(seg.held(), 9600u);
  rec.answer = [](std::size_t n) -> Result<std::string> { return "n" + std::to_string(n); };
  // 9,600 + 1,600 = 11,200 samples, which gives "n11200".
  ASSERT_TRUE(seg.process_audio_block(tone(1600, 0.3f), rec.fn(), *sink));
  ASSERT_TRUE(seg.flush_utterance(rec.fn(), *sink));
  EXPECT_EQ(out.summary(), (std::vector<std::string>{"partial:n11200", "final:n11200"}));

  // A stop with 3,000 samples held: no recognition, the last partial becomes the final.
  Segmenter small;
  FakeRecognizer r2;
  Recorder o2;
  auto s2 = o2.sink();
  ASSERT_TRUE(small.process_audio_block(tone(8000, 0.3f), r2.fn(), *s2));
  // 11,201 silent samples, one more than 0.7 s, end the first utterance; the 3,000 of tone that
  // follow start a new one.
  ASSERT_TRUE(small.process_audio_block(std::vector<float>(11201, 0.0f), r2.fn(), *s2));
  ASSERT_TRUE(small.process_audio_block(tone(3000, 0.3f), r2.fn(), *s2));
  const auto before = r2.calls.size();
  ASSERT_TRUE(small.flush_utterance(r2.fn(), *s2));
  EXPECT_EQ(r2.calls.size(), before);
}

TEST(SpeechSegmenter, LevelBlocksAreCutPerCall) {
  // 2,500 samples: two levels (1,600 and 900). A loud remainder alone starts speech.
  Segmenter seg;
  FakeRecognizer rec;
  Recorder out;
  auto sink = out.sink();
  std::vector<float> v(2500, 0.0f);
  for (std::size_t i = 1600; i < 2500; ++i) v[i] = 0.3f;
  // The 900 loud samples at 0.3 have an RMS of 0.3, so one call is enough to start speech.
  ASSERT_TRUE(seg.process_audio_block(v, rec.fn(), *sink));
  EXPECT_TRUE(seg.speaking());
}

TEST(SpeechWhisperLoop, PassPeriod) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  using std::chrono::milliseconds;
  // The three rows fit 1.5 times the given duration, with a floor of 150 ms.
  EXPECT_EQ(next_pass(t0, milliseconds(1000)), t0 + milliseconds(1500));
  EXPECT_EQ(next_pass(t0, milliseconds(400)), t0 + milliseconds(600));
  EXPECT_EQ(next_pass(t0, milliseconds(10)), t0 + milliseconds(150));
}

// ---------------------------------------------------------------------------------------------
// Text clean-up and live run shape

TEST(SpeechText, CleanUp) {
  // Bracketed and parenthesised tags are removed, even when the brackets are mismatched, but a
  // lone ")" is kept. Repeats compare case-insensitively, including accented letters, and ignore
  // punctuation. Whitespace, including U+3000, is collapsed and trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"[BLANK_AUDIO]", ""},
      {" (laughs) Hello [music] world", "Hello world"},
      {"a (b] c", "a c"},
      {"Hello)", "Hello)"},
      {"the the the cat", "the"},
      {"one two one two one two", "one two"},
      {"a b c d e a b c d e", "a b c d e"},
      {"Thank you. Thank you. Thank you.", "Thank you."},
      {"The the, the!", "The"},
      {"Hi -- -- --", "Hi --"},
      {"  spaced\u3000out\ttext \n", "spaced out text"},
      {"ÉCOLE école École", "ÉCOLE"},
      {"one two three", "one two three"},
      {"a", "a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(clean_text(in), out) << in;
  // The stray 0xFF and the truncated three-byte sequence at the end each become a single U+FFFD.
  EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82"), "a\uFFFDb\uFFFD");
}

TEST(SpeechText, LiveRunShape) {
  const std::tuple<std::size_t, int, int> cases[] = {
      {8000, 12, 256}, {96000, 40, 450}, {27 * 16000, 145, 1500}, {40 * 16000, 210, 1500}, {1, 10, 256}};
  for (auto [n, tokens, ctx] : cases) {
    auto s = live_run_shape(n);
    EXPECT_EQ(s.max_tokens, tokens) << n;
    EXPECT_EQ(s.audio_ctx, ctx) << n;
  }
  // Known codes map to fixed texts; other codes get the generic text with the number appended.
  EXPECT_EQ(whisper_failure_text(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(whisper_failure_text(7), "Failed to run the encoder.");
  EXPECT_EQ(whisper_failure_text(8), "Failed to run the decoder.");
  EXPECT_EQ(whisper_failure_text(3), "Generic whisper error. Varies depending on the function. Error code: 3");
}

// ---------------------------------------------------------------------------------------------
// Word timing

namespace {
// The optional DTW time is the record's first field.
TokenRecord tok(std::string text, double start, double end, float p, std::optional<double> dtw = std::nullopt) {
  return TokenRecord{dtw, std::move(text), start, end, p};
}
}  // namespace

TEST(SpeechWords, GroupingAtLeadingSpaces) {
  // A leading space starts a new word, and the tokens after it join until the next leading space.
  // "\xC3" and "\xA9" are two bytes of one character, so the word decodes to "wé". The lone " "
  // token and the empty first token belong to no word.
  auto sw = collect_segment_words({tok("", 0, 0.1, 0.9f), tok(" Hel", 0.1, 0.2, 0.8f, 0.15), tok("lo", 0.2, 0.3, 0.5f),
                                   tok(",", 0.3, 0.35, 0.7f), tok(" ", 0.35, 0.4, 0.1f), tok(" w", 0.4, 0.5, 0.9f, 0.45),
                                   tok("\xC3", 0.5, 0.6, 0.9f), tok("\xA9", 0.6, 0.9, 0.95f), tok(" [music]", 1, 2, 1, 1.5),
                                   tok(" bad\xff", 2, 2.5, 0.5f, 2.2)});
  ASSERT_EQ(sw.words.size(), 4u);
  EXPECT_EQ(sw.words[0].text, "Hello,");
  EXPECT_DOUBLE_EQ(sw.words[0].start, 0.1);
  EXPECT_DOUBLE_EQ(sw.words[0].end, 0.35);
  // A word's probability is the lowest among its tokens: min(0.8, 0.5, 0.7) = 0.5.
  EXPECT_FLOAT_EQ(sw.words[0].probability, 0.5f);
  EXPECT_EQ(sw.words[1].text, "w\u00e9");
  EXPECT_EQ(sw.words[3].text, "bad\uFFFD");
  drop_non_speech_words(sw);
  ASSERT_EQ(sw.words.size(), 3u);
  // Each word's anchor is its DTW time. After "[music]" is dropped, the anchors are 0.15, 0.45 and
  // 2.2.
  EXPECT_EQ(sw.anchors, (std::vector<std::optional<double>>{0.15, 0.45, 2.2}));
}

TEST(SpeechWords, Regions) {
  // Makes silence of the given length with 0.5-amplitude sine bursts between the given times in
  // seconds.
  auto silence_with = [](std::vector<std::pair<double, double>> bursts, double seconds) {
    std::vector<float> v(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (auto [a, b] : bursts)
      for (auto i = static_cast<std::size_t>(a * 16000); i < static_cast<std::size_t>(b * 16000); ++i)
        v[i] = 0.5f * std::sin(static_cast<float>(i) * 0.2f);
    return v;
  };
  auto r = find_speech_regions(silence_with({{1.0, 1.5}, {1.64, 2.0}, {3.0, 3.5}, {3.65, 4.0}, {5.0, 5.04}}, 6));
  ASSERT_EQ(r.size(), 3u);  // 140 ms apart merge; 150 ms apart don't; 40 ms is too short
  EXPECT_DOUBLE_EQ(r[0].start, 1.0);
  EXPECT_DOUBLE_EQ(r[0].end, 2.0);
  EXPECT_DOUBLE_EQ(r[1].end, 3.5);
  EXPECT_DOUBLE_EQ(r[2].start, 3.65);
  // Constant level: one region over everything.
  auto flat = find_speech_regions(std::vector<float>(16000, 0.0f));
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_DOUBLE_EQ(flat[0].end, 1.0);
  EXPECT_TRUE(find_speech_regions(std::vector<float>(1440, 0.1f)).empty());
}

TEST(SpeechWords, AnchorsFindRegions) {
  const std::vector<SpeechRegion> regions{{1.0, 2.0}, {3.0, 4.0}};
  // Each anchor is raised to at least the one before it, so 1.5 becomes 2.0.
  EXPECT_EQ(monotone_anchors({2.0, 1.5, 3.0}), (std::vector<double>{2.0, 2.0, 3.0}));
  auto got = assign_regions({1.5, 2.5, 2.75, 4.7, 5.0}, regions);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[1], 0u);               // 0.5 s after the end
  EXPECT_EQ(got[2], 1u);               // 0.75 after, but 0.25 before the next
  EXPECT_EQ(got[3], std::nullopt);     // 0.7 after the last
  EXPECT_EQ(got[4], std::nullopt);
}

TEST(SpeechWords, FitSharesRegions) {
  // The anchors are made monotone before fitting, as the callers of `fit_words_to_speech` here do.
  auto fit = [](std::vector<double> anchors, std::vector<SpeechRegion> regions) {
    std::vector<TranscriptWord> words(anchors.size());
    std::vector<TranscriptWord*> ptrs;
    for (auto& w : words) ptrs.push_back(&w);
    fit_words_to_speech(ptrs, monotone_anchors(anchors), regions);
    return words;
  };
  // A single word fills its whole region.
  auto one = fit({1.5}, {{1.0, 2.0}});
  EXPECT_DOUBLE_EQ(one[0].start, 1.0);
  EXPECT_DOUBLE_EQ(one[0].end, 2.0);
  // Three words inside a 0.1 s region each get a third of it.
  auto three = fit({1.0, 1.05, 1.08}, {{1.0, 1.1}});
  EXPECT_DOUBLE_EQ(three[0].start, 1.0);
  EXPECT_NEAR(three[0].end, 1.0 + 0.1 / 3, 1e-12);
  EXPECT_NEAR(three[1].end, 1.0 + 0.2 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(three[2].end, 1.1);
  auto wide = fit({1.0, 1.5, 1.9}, {{1.0, 2.0}});
  EXPECT_DOUBLE_EQ(wide[0].end, 1.4);  // next anchor - 0.1
  EXPECT_DOUBLE_EQ(wide[1].start, 1.4);
  EXPECT_DOUBLE_EQ(wide[1].end, 1.8);
  EXPECT_DOUBLE_EQ(wide[2].end, 2.0);
  // With no regions, each end is the next anchor or the anchor plus 0.4, whichever is smaller:
  // 1.2, 1.6 and 5.4.
  auto none = fit({1.0, 1.2, 5.0}, {});
  EXPECT_DOUBLE_EQ(none[0].end, 1.2);
  EXPECT_DOUBLE_EQ(none[1].end, 1.6);
  EXPECT_DOUBLE_EQ(none[2].end, 5.4);
}

TEST(SpeechTranscript, JsonForm) {
  Transcript t;
  t.language = "en";
  t.duration = 1.5;
  t.segments.push_back({0.1, 0.9, "Hi there", {{0.1, 0.4, "Hi", 0.9f}, {0.4, 0.9, "there", NAN}}});
  t.timing = "speech";
  // A NaN probability is written as null, and keys keep the order shown.
  EXPECT_EQ(t.to_json().dump(),
            R"({"language":"en","duration":1.5,"segments":[{"start":0.1,"end":0.9,"text":"Hi there","words":[)"
            R"({"start":0.1,"end":0.4,"text":"Hi","probability":0.9},{"start":0.4,"end":0.9,"text":"there","probability":null}]}],"timing":"speech"})");
  // Bytes are read as little-endian floats, so 00 00 80 3F is 1.0f. The trailing 3 bytes, too few
  // for a float, are dropped.
  EXPECT_EQ(decode_scratch(std::vector<std::uint8_t>{0, 0, 0x80, 0x3f, 1, 2, 3}), std::vector<float>{1.0f});
  EXPECT_EQ(filler_prompt("fr").substr(0, 4), "Euh,");
  // An unknown language and a three-letter code both get the English prompt.
  EXPECT_EQ(filler_prompt("ja"), filler_prompt("en"));
  EXPECT_EQ(filler_prompt("deu"), filler_prompt("en"));
}

TEST(SpeechTranscript, ScratchNamesDiffer) {
  auto dir = std::filesystem::temp_directory_path() / ("speech-scratch-" + std::to_string(getpid()));
  // Two calls must give different names. The `transcribe` subdirectory is created, but the file
  // itself is not.
  auto a = make_scratch_path(dir), b = make_scratch_path(dir);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir / "transcribe");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "transcribe"));
  EXPECT_FALSE(std::filesystem::exists(*a));
  EXPECT_TRUE(a->filename().string().starts_with("audio-"));
  EXPECT_TRUE(a->filename().string().ends_with(".f32"));
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Session control

namespace {

// A session whose stop emits the final text "last words" and counts how many times it was stopped.
class FakeSession : public SpeechSession {
 public:
  FakeSession(SinkPtr sink, std::atomic<int>* stops) : sink_(std::move(sink)), stops_(stops) {}
  void stop() override {
    sink_->final_text("last words");
    ++*stops_;
  }

 private:
  SinkPtr sink_;
  std::atomic<int>* stops_;
};

// An engine whose start waits until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int open = 0, waiting = 0;
  void wait() {
    std::unique_lock lock(m);
    ++waiting;
    // Wakes `await_waiting`, which waits on the same condition variable.
    cv.notify_all();
    cv.wait(lock, [&] { return open > 0; });
    --open;
  }
  void release() {
    std::lock_guard lock(m);
    ++open;
    cv.notify_all();
  }
  void await_waiting(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting >= n; });
  }
};

// The first starter records the language it was given, then may block on the gate, throw, or fail
// before making a `FakeSession`. The chooser maps "none" to `Engine::None` and everything else to
// Whisper.
struct Harness {
  std::atomic<int> stops{0};
  Gate gate;
  bool gated = false;
  std::optional<std::string> fail_with;
  std::function<void()> throw_with;
  std::vector<std::string> languages;
  std::mutex m;
  SessionControl control{EngineStarters{
                             [this](const EngineStart& s) -> Result<SessionPtr> {
                               {
                                 std::lock_guard lock(m);
                                 languages.push_back(s.language);
                               }
                               if (gated) gate.wait();
                               if (throw_with) throw_with();
                               if (fail_with) return speech_error(*fail_with);
                               return SessionPtr(std::make_unique<FakeSession>(s.sink, &stops));
                             },
                             nullptr,
                             [](const std::optional<std::string>& r) {
                               return r && *r == "none" ? Engine::None : Engine::Whisper;
                             }},
                         [] { return Result<std::filesystem::path>(std::filesystem::path("/models")); }};
};

}  // namespace

TEST(SpeechSessionControl, StartAndStopOrder) {
  Harness h;
  Recorder a;
  // With no language given, the engine receives "en-US".
  ASSERT_TRUE(h.control.start(std::nullopt, std::nullopt, std::nullopt, a.sink()));
  EXPECT_EQ(h.languages, (std::vector<std::string>{"en-US"}));
  EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Running);
  h.control.stop();
  EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "listening", "final:last words", "idle"}));
  // A stop with no session emits nothing and stops nothing.
  h.control.stop();  // nothing more
  EXPECT_EQ(a.summary().size(), 4u);
  EXPECT_EQ(h.stops, 1);
}

TEST(SpeechSessionControl, SecondStartStopsTheFirstBeforeStarting) {
  Harness h;
  Recorder a, b;
  std::vector<std::string> order;
  std::mutex m;
  auto tagged = [&](Recorder& r, const char* name) {
    // Each event goes both into one shared order list and into its own recorder, so the
    // interleaving of the two sessions can be checked.
    return std::make_shared<const EventSink>([&, name](const Json& e) {
      std::lock_guard lock(m);
      // State events contribute their state, and final events their text.
      order.push_back(std::string(name) + ":" + e.value("state", e.value("text", std::string())));
      std::lock_guard l2(r.m);
      r.events.push_back(e);
    });
  };
  ASSERT_TRUE(h.control.start("de-DE", std::nullopt, std::nullopt, tagged(a, "a")));
  ASSERT_TRUE(h.control.start(std::nullopt, std::nullopt, std::nullopt, tagged(b, "b")));
  // The first session is fully stopped, down to idle, before the second one reports starting.
  EXPECT_EQ(order, (std::vector<std::string>{"a:starting", "a:listening", "a:last words", "a:idle", "b:starting",
                                             "b:listening"}));
  h.control.stop();
}

TEST(SpeechSessionControl, EngineFailureAndUnsupported) {
  Harness h;
  h.fail_with = "No microphone was found.";
  Recorder a;
  auto st = h.control.start(std::nullopt, std::nullopt, std::nullopt, a.sink());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "No microphone was found.");
  // A failed start reports starting then idle, and returns the engine's message unchanged.
  EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "idle"}));
  EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Idle);
  h.fail_with.reset();
  Recorder b;
  // A request the chooser maps to `Engine::None` fails with `kUnsupportedMessage`.
  auto none = h.control.start(std::nullopt, "none", std::nullopt, b.sink());
  EXPECT_EQ(none.message(), kUnsupportedMessage);
  Recorder c;
  EXPECT_TRUE(h.control.start(std::nullopt, std::nullopt, std::nullopt, c.sink()));
  h.control.stop();
}

TEST(SpeechSessionControl, AnEngineThatThrowsFailsTheStartAndLeavesNoSessionStarting) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string message;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kStartOutOfMemoryMessage},
      {"a runtime error", [] { throw std::runtime_error("model file truncated"); },
       std::string(kStartFailedMessage) + " (model file truncated)."},
      {"not an exception", [] { throw 7; }, std::string(kStartFailedMessage) + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.throw_with = c.raise;
    Recorder a;
    auto st = h.control.start(std::nullopt, std::nullopt, std::nullopt, a.sink());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.message(), c.message);
    EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "idle"}));
    EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Idle);
    h.throw_with = nullptr;
    Recorder b;
    // After a start that threw, the next start must still work.
    EXPECT_TRUE(h.control.start(std::nullopt, std::nullopt, std::nullopt, b.sink()));
    EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Running);
    h.control.stop();
  }
}

TEST(SpeechSessionControl, StopWhileStarting) {
  Harness h;
  h.gated = true;
  Recorder a;
  Status result = speech_error("unset");
  std::thread starter([&] { result = h.control.start(std::nullopt, std::nullopt, std::nullopt, a.sink()); });
  h.gate.await_waiting(1);
  // The stop returns while the engine is still blocked and reports idle at once.
  h.control.stop();  // answers at once
  EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "idle"}));
  h.gate.release();
  starter.join();
  // The start still reports success even though its session was stopped right away.
  EXPECT_TRUE(result);
  // The late session never reached the slot and was stopped at once.
  EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "idle", "final:last words", "idle"}));
  EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Idle);
  EXPECT_EQ(h.stops, 1);
}

TEST(SpeechSessionControl, OverlappingStartsLeaveOneInTheSlot) {
  Harness h;
  h.gated = true;
  Recorder a, b;
  Status ra = speech_error("unset"), rb = speech_error("unset");
  std::thread ta([&] { ra = h.control.start(std::nullopt, std::nullopt, std::nullopt, a.sink()); });
  h.gate.await_waiting(1);
  std::thread tb([&] { rb = h.control.start(std::nullopt, std::nullopt, std::nullopt, b.sink()); });
  h.gate.await_waiting(2);
  // b's start already stopped a while a's engine was still gated.
  EXPECT_EQ(a.summary(), (std::vector<std::string>{"starting", "idle"}));  // the second start's stop
  h.gate.release();
  h.gate.release();
  ta.join();
  tb.join();
  EXPECT_TRUE(ra);
  EXPECT_TRUE(rb);
  EXPECT_EQ(a.summary().back(), "idle");
  EXPECT_EQ(b.summary(), (std::vector<std::string>{"starting", "listening"}));
  // Both starts succeeded, but only b's session holds the slot.
  EXPECT_EQ(h.control.slot_state(), SessionControl::SlotState::Running);
  h.control.stop();
  EXPECT_EQ(b.summary().back(), "idle");
}

TEST(SpeechSessionControl, TranscriptionSlot) {
  TranscriptionSlot slot;
  // Each `begin` returns a flag, and a new `begin` sets the flag of the one before it.
  auto a = slot.begin();
  auto b = slot.begin();
  EXPECT_TRUE(a->load());
  EXPECT_FALSE(b->load());
  // Ending a flag that is no longer current changes nothing, so the next cancel still reaches b.
  slot.end(a);  // not a's any more
  slot.cancel();
  EXPECT_TRUE(b->load());
  slot.cancel();  // nothing running
  auto c = slot.begin();
  slot.end(c);
  slot.cancel();
  // After c has ended, cancel finds nothing running and leaves c's flag clear.
  EXPECT_FALSE(c->load());
}
