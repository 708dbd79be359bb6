// whisper.cpp for real: a generated model with random weights, speech made by espeak-ng,
// a live session fed from a WAV file, and the plugin's commands through the headless host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "speech/plugin.h"
#include "speech/wav_audio.h"
#include "speech/whisper_session.h"
#include "test_app.h"
#include "test_model.h"

using namespace speech;
namespace fs = std::filesystem;
using webhost::testing::TestApp;

namespace {

// Runs whisper.cpp against two generated models with random weights, which fixtures() writes once
// per process together with an espeak-ng recording. Each test skips with the recorded problem when
// that setup failed or the processor lacks AVX2. speaking_microphone() turns the recording into a
// fake microphone that leads with half a second of silence. speech_at_16k() runs the recording
// through CaptureState to get the floats capture would deliver. The tests load the engine
// directly, run a live session, and drive the speech plugin in a headless TestApp through
// PluginHarness. They check the order of events, command answers, file transcription with word
// times and refusals.
struct Fixtures {
  fs::path dir;
  fs::path english_model, multilingual_model;
  WavData speech;  // 22,050 Hz mono 16-bit, as espeak-ng writes it
  bool ready = false;
  std::string problem;
};

const Fixtures& fixtures() {
  // The function-local static is built once, on first use, and its initialisation is thread-safe.
  // Later calls see the same result, including a failure's problem text.
  static Fixtures f = [] {
    Fixtures f;
    f.dir = fs::temp_directory_path() / ("speech-whisper-" + std::to_string(getpid()));
    fs::create_directories(f.dir);
    f.english_model = f.dir / "ggml-base.en.bin";
    f.multilingual_model = f.dir / "ggml-base.bin";
    // The live tests use the English model: one text layer keeps each pass short even on a
    // busy machine. File transcription uses the multilingual one, whose six text layers of
    // eight heads hold the DTW alignment heads.
    testmodel::Options english;
    english.text_heads = 2;
    english.text_layers = 1;
    testmodel::Options multi;
    // The multilingual model keeps the default options apart from its language setting.
    multi.multilingual = true;
    if (!testmodel::write_model(f.english_model.string(), english) ||
        !testmodel::write_model(f.multilingual_model.string(), multi)) {
      f.problem = "can't write the test models";
      return f;
    }
    const fs::path wav = f.dir / "speech.wav";
    const std::string cmd = "espeak-ng -w '" + wav.string() +
                            "' 'Good morning. Today I will read the script slowly and clearly.' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      f.problem = "espeak-ng is not available";
      return f;
    }
    // A failed read's message becomes the skip reason given by SetUp.
    auto data = read_wav(wav.string());
    if (!data) {
      f.problem = data.message();
      return f;
    }
    f.speech = std::move(*data);
    f.ready = true;
    return f;
  }();
  return f;
}

// Half a second of silence, the speech, then the microphone keeps delivering silence.
FakeDeviceSpec speaking_microphone() {
  const auto& f = fixtures();
  FakeDeviceSpec spec;
  spec.id = "test-mic";
  spec.name = "Test microphone";
  spec.audio.config = f.speech.config;
  // rate / 2 frames × 2 bytes per 16-bit sample × channels: at 22,050 Hz mono that is 11,025 × 2 =
  // 22,050 zero bytes.
  const std::size_t lead = f.speech.config.rate / 2 * 2 * f.speech.config.channels;
  spec.audio.bytes.assign(lead, 0);
  spec.audio.bytes.insert(spec.audio.bytes.end(), f.speech.bytes.begin(), f.speech.bytes.end());
  // Blocks of 10 ms: 22,050 / 100 = 220 frames each.
  spec.block_frames = f.speech.config.rate / 100;
  return spec;
}

std::vector<float> speech_at_16k() {
  const auto& f = fixtures();
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureState state(f.speech.config.channels, f.speech.config.rate, f.speech.config.format, buffer);
  // A single block with every byte converts the whole recording, and take() returns all of it.
  state.on_block(f.speech.bytes);
  return buffer->take();
}

class Whisper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!check_cpu_features()) GTEST_SKIP() << "processor without AVX2";
    if (!fixtures().ready) GTEST_SKIP() << fixtures().problem;
    unsetenv("TP_SPEECH_INPUT_DEVICE");
    unsetenv("TP_SPEECH_BACKEND");
  }
};

// A state message becomes its state name and any other message its type, so a run reads like
// "starting", "listening", "partial", ….
std::vector<std::string> kinds(const std::vector<webhost::Json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    const std::string type = m["type"];
    out.push_back(type == "state" ? m["state"].get<std::string>() : type);
  }
  return out;
}

}  // namespace

TEST_F(Whisper, GeneratedModelRecognises) {
  auto engine = WhisperEngine::load(fixtures().english_model, "en");
  ASSERT_TRUE(engine) << engine.message();
  auto text = (*engine)->recognize(speech_at_16k());
  ASSERT_TRUE(text) << text.message();
  EXPECT_FALSE(text->empty());

  auto broken = fixtures().dir / "broken.bin";
  std::ofstream(broken) << "not a model";
  auto bad = WhisperEngine::load(broken, "en");
  ASSERT_FALSE(bad);
  // A file of plain text fails whisper's context creation, and the loader adds its own prefix.
  EXPECT_EQ(bad.message(), "Couldn't load the speech model: Failed to create a new whisper context.");
}

TEST_F(Whisper, LiveSessionSendsPartialsAndFinalsFromAMicrophone) {
  auto layer = std::make_shared<FakeAudioLayer>();
  layer->specs = {speaking_microphone()};
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> events;
  // Events arrive on the session's thread, so events is guarded by m and cv wakes the waiting
  // test.
  auto sink = std::make_shared<const EventSink>([&](const Json& e) {
    std::lock_guard lock(m);
    events.push_back(e);
    cv.notify_all();
  });
  WhisperStartArgs args;
  args.store = ModelStoreConfig::defaults();
  // With no sources the model already in models_dir is used, and a missing one can't be fetched.
  args.store.sources.clear();  // no network: the model is present
  args.models_dir = fixtures().dir;
  args.language = "en-US";
  args.token = std::make_shared<std::atomic<bool>>(false);
  args.sink = sink;
  args.audio = layer;
  args.threads = 1;  // a busy machine can't stall a single thread at ggml's barriers
  auto session = start_whisper_session(std::move(args));
  ASSERT_TRUE(session) << session.message();
  {
    std::unique_lock lock(m);
    // Waits up to 300 s for the first final, then dumps every event seen if none came.
    const bool got_final = cv.wait_for(lock, std::chrono::seconds(300), [&] {
      for (const auto& e : events)
        if (e["type"] == "final") return true;
      return false;
    });
    std::string seen;
    for (const auto& e : events) seen += e.dump() + "\n";
    ASSERT_TRUE(got_final) << "no final after the speech; events:\n" << seen;
  }
  (*session)->stop();
  // stop() must close the fake device's stream before returning.
  EXPECT_EQ(layer->streams_open(), 0);
  std::lock_guard lock(m);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["type"], "partial");
  // Each final closes a run of partials; a partial never repeats the one before it.
  std::string last_partial;
  for (const auto& e : events) {
    ASSERT_NE(e["type"], "error") << e.dump();
    ASSERT_NE(e["type"], "modelProgress");
    if (e["type"] == "partial") {
      // A partial equal to the one before it would be a duplicate; a final resets the comparison.
      EXPECT_NE(e["text"].get<std::string>(), last_partial);
      last_partial = e["text"];
    } else {
      EXPECT_FALSE(e["text"].get<std::string>().empty());
      last_partial.clear();
    }
  }
}

TEST_F(Whisper, MicrophoneFailureReleasesTheModel) {
  auto layer = std::make_shared<FakeAudioLayer>();
  layer->specs = {speaking_microphone()};
  // The device fails to open, and the session's start returns that error's text instead of a
  // session.
  layer->specs[0].open_error = AudioError{AudioErrorKind::DeviceNotAvailable, {}};
  WhisperStartArgs args;
  args.store = ModelStoreConfig::defaults();
  args.store.sources.clear();
  args.models_dir = fixtures().dir;
  args.language = "en";
  args.token = std::make_shared<std::atomic<bool>>(false);
  args.sink = std::make_shared<const EventSink>(nullptr);
  args.audio = layer;
  auto session = start_whisper_session(std::move(args));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.message(), "The requested audio device is not available. It may have been disconnected.");
}

// ---------------------------------------------------------------------------------------------
// The plugin through the headless host

namespace {

struct PluginHarness {
  // The fake audio layer is shared with the plugin through SpeechOptions, so its microphone is the
  // only input device.
  std::shared_ptr<FakeAudioLayer> layer = std::make_shared<FakeAudioLayer>();
  std::unique_ptr<TestApp> app = std::make_unique<TestApp>();

  PluginHarness() {
    layer->specs = {speaking_microphone()};
    auto models = *app->data_dir() / "speech-models";
    fs::create_directories(models);
    // Both models are copied into "speech-models" under the app's data folder, so no command needs
    // to download a model that is present.
    fs::copy_file(fixtures().english_model, models / "ggml-base.en.bin");
    fs::copy_file(fixtures().multilingual_model, models / "ggml-base.bin");
    SpeechOptions options;
    ModelStoreConfig store = ModelStoreConfig::defaults();
    // Port 9 on loopback has no listener, so any download attempt fails quickly instead of
    // reaching a network.
    store.sources = {"https://127.0.0.1:9"};  // nothing listens: downloads fail at once
    options.store = store;
    options.audio = layer;
    options.whisper_threads = 1;
    auto st = app->add_plugin(speech_plugin(options));
    EXPECT_TRUE(st) << st.message();
  }
  webhost::Reply call(const std::string& cmd, webhost::Json args = webhost::Json::object()) {
    // Every command goes to the "speech" plugin from "main" and may take up to 300 s.
    return app->call("speech", cmd, std::move(args), "main", std::chrono::seconds(300));
  }
  // transcribe_file accepts only paths in the scratch folder, so files are written where
  // transcription_scratch_path points.
  std::string scratch_with(const std::vector<std::uint8_t>& bytes) {
    auto r = call("transcription_scratch_path");
    EXPECT_FALSE(r.is_error());
    const std::string path = r.json.get<std::string>();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

// Copies the floats as raw 4-byte values in host byte order.
std::vector<std::uint8_t> f32_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> b(samples.size() * 4);
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

}  // namespace

TEST_F(Whisper, PluginStartAndStopMessageOrder) {
  PluginHarness h;
  auto started = h.call("start", {{"language", nullptr}, {"onEvent", TestApp::channel_arg(1)}});
  ASSERT_FALSE(started.is_error()) << started.json.dump();
  EXPECT_TRUE(started.json.is_null());
  ASSERT_TRUE(h.app->wait_channel(1, [](const auto& ms) {
    for (const auto& m : ms)
      if (m["type"] == "final") return true;
    return false;
  }, std::chrono::seconds(300)));
  auto stopped = h.call("stop");
  EXPECT_TRUE(stopped.json.is_null());
  // Waits until the last message is the idle state, which stop is expected to send last.
  EXPECT_TRUE(h.app->wait_channel(1, [](const auto& ms) { return ms.back()["type"] == "state" && ms.back()["state"] == "idle"; }));
  auto k = kinds(h.app->channel_messages(1));
  // At least starting, listening, a partial, a final and idle.
  ASSERT_GE(k.size(), 5u);
  EXPECT_EQ(k[0], "starting");
  EXPECT_EQ(k[1], "listening");
  EXPECT_EQ(k[2], "partial");
  EXPECT_EQ(k.back(), "idle");
  EXPECT_EQ(std::count(k.begin(), k.end(), "idle"), 1);
  EXPECT_GE(std::count(k.begin(), k.end(), "final"), 1);
  // A second stop sends nothing more.
  h.call("stop");
  EXPECT_EQ(kinds(h.app->channel_messages(1)).size(), k.size());
}

TEST_F(Whisper, PluginCommandAnswers) {
  PluginHarness h;
  auto engines = h.call("engines");
  // Linux offers only whisper; a "windows" choice left in the settings is served by whisper.
  EXPECT_EQ(engines.json.dump(), R"J([{"id":"whisper","name":"Whisper (on this device)"}])J");
  EXPECT_EQ(h.call("is_available", {{"engine", "whisper"}}).json.dump(), R"({"available":true,"backend":"whisper"})");
  EXPECT_EQ(h.call("is_available", {{"engine", "windows"}, {"language", "en-US"}}).json.dump(),
            R"({"available":true,"backend":"whisper"})");
  EXPECT_EQ(h.call("input_devices", {{"engine", "windows"}}).json.dump(), R"([{"id":"test-mic","name":"Test microphone"}])");
  EXPECT_EQ(h.call("input_devices", {{"engine", nullptr}}).json.dump(), R"([{"id":"test-mic","name":"Test microphone"}])");
  EXPECT_TRUE(h.call("set_hints", {{"hints", {{"phrases", webhost::Json::array()}}}}).json.is_null());
  // Hints without a phrases array are refused.
  EXPECT_TRUE(h.call("set_hints", {{"hints", webhost::Json::object()}}).is_error());
  EXPECT_TRUE(h.call("cancel_transcription").json.is_null());

  // Refused before anything happens: no channel.
  auto no_channel = h.call("start", {{"language", "en-US"}});
  EXPECT_TRUE(no_channel.is_error());


  // A multilingual language whose model is missing answers with the download failure.
  fs::remove(*h.app->data_dir() / "speech-models" / "ggml-base.bin");
  auto missing = h.call("start", {{"language", "de-DE"}, {"onEvent", TestApp::channel_arg(6)}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_TRUE(missing.json.get<std::string>().starts_with("Couldn't download the speech model: ")) << missing.json;
  EXPECT_TRUE(h.app->wait_channel(6, [](const auto& ms) { return ms.size() >= 2; }));
  EXPECT_EQ(kinds(h.app->channel_messages(6)), (std::vector<std::string>{"starting", "idle"}));
}

TEST_F(Whisper, PluginTranscribesAFileWithWordTimes) {
  PluginHarness h;
  auto samples = speech_at_16k();
  // One second of silence (16,000 samples at 16 kHz) before and after the speech.
  std::vector<float> padded(16000, 0.0f);
  padded.insert(padded.end(), samples.begin(), samples.end());
  padded.resize(padded.size() + 16000, 0.0f);
  const std::string path = h.scratch_with(f32_bytes(padded));
  auto reply = h.call("transcribe_file",
                      {{"path", path}, {"language", "de-DE"}, {"keepFillers", nullptr}, {"onEvent", TestApp::channel_arg(2)}});
  ASSERT_FALSE(reply.is_error()) << reply.json.dump();
  // transcribe_file deletes its scratch file once it has read it.
  EXPECT_FALSE(fs::exists(path));
  const auto& t = reply.json;
  // The answer carries only the language part of "de-DE".
  EXPECT_EQ(t["language"], "de");
  // Duration is the sample count over 16,000, padding included.
  EXPECT_DOUBLE_EQ(t["duration"].get<double>(), static_cast<double>(padded.size()) / 16000.0);
  ASSERT_TRUE(t["segments"].is_array());
  ASSERT_FALSE(t["segments"].empty()) << t.dump();
  double previous_end = 0.0;
  for (const auto& seg : t["segments"]) {
    ASSERT_FALSE(seg["words"].empty());
    EXPECT_LE(seg["start"].get<double>(), seg["end"].get<double>());
    for (const auto& w : seg["words"]) {
      EXPECT_FALSE(w["text"].get<std::string>().empty());
      EXPECT_LE(w["start"].get<double>(), w["end"].get<double>());
      // Word order is checked only when a timing field is present.
      if (t.contains("timing")) {
        // Fitted to the speech, which lies between 1 s and the end of the speech.
        EXPECT_GE(w["start"].get<double>(), previous_end - 1e-9);
        previous_end = w["end"].get<double>();
      }
    }
  }
  if (t.contains("timing")) {
    EXPECT_EQ(t["timing"], "speech");
  }
  auto progress = kinds(h.app->channel_messages(2));
  // Channel 2 carries only progress messages, if any are sent.
  for (const auto& k : progress) EXPECT_EQ(k, "progress");
}

TEST_F(Whisper, PluginTranscriptionRefusals) {
  PluginHarness h;
  // The call is made for its side effect of creating the scratch folder.
  ASSERT_FALSE(h.call("transcription_scratch_path").is_error());  // makes the scratch folder
  // A file outside the scratch folder is left alone.
  const fs::path library = *h.app->data_dir() / "library" / "take.f32";
  fs::create_directories(library.parent_path());
  std::ofstream(library) << "abcd";
  auto outside = h.call("transcribe_file", {{"path", library.string()}, {"onEvent", TestApp::channel_arg(3)}});
  EXPECT_EQ(outside.json.dump(), R"("Not a transcription scratch file.")");
  EXPECT_TRUE(fs::exists(library));
  // A folder below the scratch folder is not the scratch folder.
  const fs::path nested = *h.app->cache_dir() / "transcribe" / "sub" / "audio.f32";
  fs::create_directories(nested.parent_path());
  std::ofstream(nested) << "abcd";
  EXPECT_EQ(h.call("transcribe_file", {{"path", nested.string()}, {"onEvent", TestApp::channel_arg(3)}}).json.dump(),
            R"("Not a transcription scratch file.")");
  EXPECT_TRUE(fs::exists(nested));
  // Missing file: the operating system's text.
  auto missing = h.call("transcribe_file",
                        {{"path", (*h.app->cache_dir() / "transcribe" / "nope.f32").string()}, {"onEvent", TestApp::channel_arg(3)}});
  // The text comes from the operating system, not from the plugin.
  EXPECT_EQ(missing.json.dump(), R"("No such file or directory")");
  // Empty: deleted, and whisper has nothing to run on.
  const std::string empty = h.scratch_with({});
  auto e = h.call("transcribe_file", {{"path", empty}, {"language", "de"}, {"onEvent", TestApp::channel_arg(3)}});
  EXPECT_EQ(e.json.dump(), R"("Whisper failed: Input sample buffer was empty.")");
  EXPECT_FALSE(fs::exists(empty));
  // The English test model has too few text layers for the DTW heads: no decoding state.
  const std::string seven = h.scratch_with({0, 0, 0x80, 0x3f, 1, 2, 3});
  // The scratch file is deleted even though initialisation fails.
  auto no_state = h.call("transcribe_file", {{"path", seven}, {"language", "EN"}, {"onEvent", TestApp::channel_arg(3)}});
  EXPECT_EQ(no_state.json.dump(), R"("Couldn't initialize Whisper: Failed to create a new whisper context.")");
  EXPECT_FALSE(fs::exists(seven));
  // A bad argument type is the host's argument error.
  EXPECT_TRUE(h.call("transcribe_file", {{"path", 5}, {"onEvent", TestApp::channel_arg(3)}}).is_error());
}
