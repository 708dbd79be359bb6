// Speech figures, each as a ratio to a baseline run in this process:
// - the live whisper session's cost per second of audio against calling whisper_full
//   directly on the same audio pieces with the same model and parameters;
// - the resampler's and the segmenter's throughput as multiples of real time.
#include <time.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "speech/segmenter.h"
#include "speech/wav_audio.h"
#include "speech/whisper_session.h"
#include "test_model.h"
#include "whisper.h"

using namespace speech;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Process CPU time counts all threads, including those the whisper session runs.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A 220 Hz tone, amplitude-modulated at 3 Hz, loud (0.3) for 2 s and near silent (0.001) for 1 s,
// repeating: t = 2.5 s falls in the quiet part.
std::vector<float> speechlike(std::size_t n, std::uint32_t rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = std::fmod(t, 3.0) < 2.0 ? 0.3 : 0.001;  // 2 s of voice, 1 s of pause
    // The modulation factor runs from 0.2 to 1.0, so samples peak at the envelope value.
    v[i] = static_cast<float>(envelope * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
  }
  return v;
}

// Feeds 120 s at each rate in 10 ms blocks (441 or 480 samples); the output is reserved at 121 s
// of 16 kHz so growth doesn't land inside the timing.
void bench_resampler() {
  for (std::uint32_t rate : {44100u, 48000u}) {
    const std::size_t block = rate / 100;
    const auto input = speechlike(static_cast<std::size_t>(rate) * 120, rate);
    Resampler r(rate);
    std::vector<float> out;
    out.reserve(16000 * 121);
    const auto t0 = Clock::now();
    // Only whole blocks go in; 120 s at either rate divides evenly, so nothing is left over.
    for (std::size_t at = 0; at + block <= input.size(); at += block)
      r.resample(std::span<const float>(input).subspan(at, block), out);
    const double took = seconds_since(t0);
    // Real-time multiple is audio seconds over wall seconds: 0.05 s for 120 s prints 2400x.
    std::printf("resampler %u Hz -> 16 kHz: %.0fx real time (%zu taps, %.3f s for 120 s)\n", rate, 120.0 / took,
                r.taps().size(), took);
  }
}

// 600 s at 16 kHz goes in as 4800-sample (0.3 s) blocks; recognition is a stub that counts calls
// and returns fixed text, and events go to a sink that drops them.
void bench_segmenter() {
  const auto audio = speechlike(16000 * 600, 16000);
  Segmenter seg;
  EventSink sink([](const Json&) {});
  std::size_t recognitions = 0;
  RecognizeFn recognize = [&](std::span<const float>) -> Result<std::string> {
    ++recognitions;
    return std::string("words");
  };
  const auto t0 = Clock::now();
  for (std::size_t at = 0; at < audio.size(); at += 4800)
    (void)seg.process_audio_block(std::span<const float>(audio).subspan(at, std::min<std::size_t>(4800, audio.size() - at)),
                                  recognize, sink);
  const double took = seconds_since(t0);
  // 9600000 samples / 4800 gives 2000 passes.
  std::printf("segmenter (recognition excluded): %.0fx real time (%zu passes over 600 s, %zu recognitions)\n",
              600.0 / took, audio.size() / 4800, recognitions);
}

// One recognition the session ran: the samples it got and the wall time it took.
struct Piece {
  std::vector<float> samples;
  double seconds;
};

void bench_live_session(const fs::path& dir) {
  const fs::path model = dir / "ggml-base.en.bin";
  if (!testmodel::write_model(model.string())) {
    std::printf("live session: can't write the test model\n");
    return;
  }
  const fs::path wav = dir / "speech.wav";
  const std::string cmd = "espeak-ng -w '" + wav.string() +
                          "' 'Good morning everyone. [[_:_:]] Today I will read the script slowly. This is the third "
                          "sentence of the test.' >/dev/null 2>&1";
  // A failure Result stands in when espeak-ng fails, so one check below covers both failures.
  auto data = std::system(cmd.c_str()) == 0 ? read_wav(wav.string()) : Result<WavData>(webhost::fail("espeak-ng failed"));
  if (!data) {
    std::printf("live session: %s\n", data.message().c_str());
    return;
  }
  // Speech, a pause, the speech again: two utterances and their silences.
  FakeDeviceSpec mic;
  mic.id = "bench";
  mic.audio.config = data->config;
  // Bytes per second of audio at two bytes per frame: a 22050 Hz rate gives 44100.
  const std::size_t second = data->config.rate * 2u;
  // Half a second of zeros, then speech followed by 2 s of zeros, twice.
  mic.audio.bytes.assign(second / 2, 0);
  for (int i = 0; i < 2; ++i) {
    mic.audio.bytes.insert(mic.audio.bytes.end(), data->bytes.begin(), data->bytes.end());
    mic.audio.bytes.insert(mic.audio.bytes.end(), second * 2, 0);
  }
  // Blocks of 10 ms.
  mic.block_frames = data->config.rate / 100;
  const double audio_seconds = static_cast<double>(mic.audio.bytes.size()) / second;
  auto layer = std::make_shared<FakeAudioLayer>();
  layer->specs = {mic};

  std::mutex m;
  std::vector<Piece> pieces;
  std::size_t finals = 0;
  WhisperStartArgs args;
  args.store = ModelStoreConfig::defaults();
  args.store.sources.clear();
  args.models_dir = dir;
  args.language = "en-US";
  args.token = std::make_shared<std::atomic<bool>>(false);
  // Shares the mutex with observe, since both write counters or pieces read after the session
  // stops.
  args.sink = std::make_shared<const EventSink>([&](const Json& e) {
    if (e["type"] == "final") {
      std::lock_guard lock(m);
      ++finals;
    }
  });
  args.audio = layer;
  // Keeps a copy of each piece and its recognition time so the same samples can be replayed
  // directly below.
  args.observe = [&](std::span<const float> s, Clock::duration took) {
    std::lock_guard lock(m);
    pieces.push_back({std::vector<float>(s.begin(), s.end()), std::chrono::duration<double>(took).count()});
  };
  auto session = start_whisper_session(std::move(args));
  if (!session) {
    std::printf("live session: %s\n", session.message().c_str());
    return;
  }
  // Taken after the session started, so start-up cost falls outside; the window then spans the
  // audio's length plus stop.
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(audio_seconds));
  (*session)->stop();
  const double session_cpu = cpu_seconds() - cpu0;

  // Baseline: whisper_full on the same pieces, same model and live parameters.
  auto engine = WhisperEngine::load(model, "en");
  if (!engine) return;
  double direct_wall = 0, session_wall = 0;
  const double cpu1 = cpu_seconds();
  for (const auto& p : pieces) {
    // Parameters are chosen per piece from its sample count, as for the live path.
    const auto params = (*engine)->live_params(p.samples.size());
    const auto t0 = Clock::now();
    whisper_full_with_state((*engine)->context(), (*engine)->state(), params, p.samples.data(), static_cast<int>(p.samples.size()));
    direct_wall += seconds_since(t0);
    session_wall += p.seconds;
  }
  const double direct_cpu = cpu_seconds() - cpu1;
  std::printf("live session over %.1f s of audio: %zu recognitions, %zu finals\n", audio_seconds, pieces.size(), finals);
  // Ratios above 1 mean the session spent more than whisper_full alone on the same pieces.
  std::printf("  cpu per second of audio: session %.3f s, whisper_full directly %.3f s -> ratio %.3f\n",
              session_cpu / audio_seconds, direct_cpu / audio_seconds, session_cpu / direct_cpu);
  std::printf("  recognition wall time: session %.3f s, whisper_full directly %.3f s -> ratio %.3f\n", session_wall,
              direct_wall, session_wall / direct_wall);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("speech-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bench_resampler();
  bench_segmenter();
  bench_live_session(dir);
  fs::remove_all(dir);
  return 0;
}
