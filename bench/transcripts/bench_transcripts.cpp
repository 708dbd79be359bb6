// Transcription pipeline figures from the real app, each a ratio to a baseline of this run:
// the pipeline's time for a recording (FFmpeg's conversion, then the speech plugin) against
// the speech plugin's own transcription of the same scratch file (target <= 1.1).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host_driver.h"
#include "test_model.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Names the per-app directory under the scratch home's data folder, where the model and the
// recording are laid out before the app starts.
constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

// Takes a copy, so the caller's order is kept; needs a non-empty vector. For an even count it
// returns the upper middle: with ROUNDS = 2, {900, 1100} sorts and yields v[1] = 1100, the larger
// run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The process id keeps concurrent runs from sharing a home; remove_all clears anything left by
  // an earlier run with the same id.
  const fs::path home = fs::temp_directory_path() / ("quorvel-bench-transcripts-" + std::to_string(getpid()));
  fs::remove_all(home);
  const fs::path data = home / "data" / kIdentifier;
  fs::create_directories(data / "speech-models");
  fs::create_directories(data / "library" / "Recordings" / "Audio");
  testmodel::Options multilingual;
  multilingual.multilingual = true;
  // A model that cannot be written ends the run with status 1 before the app is launched.
  if (!testmodel::write_model((data / "speech-models" / "ggml-base.bin").string(), multilingual)) return 1;
  const fs::path audio = data / "library" / "Recordings" / "Audio" / "Minute.m4a";
  // FFmpeg synthesises 30 s of a 300 Hz sine and encodes it as AAC into the library's audio
  // folder; any nonzero exit ends the run with 1.
  if (std::system(("ffmpeg -hide_banner -v error -y -f lavfi -i 'sine=frequency=300:duration=30' -c:a aac '" +
                   audio.string() + "'").c_str()) != 0)
    return 1;

  // Carries failure out of the block, so the host is still terminated and the home removed before
  // main returns.
  int status = 0;
  {
    // A passive OpenMP wait policy keeps idle worker threads from spinning between transcriptions,
    // which would distort the timings.
    HostProcess host({QUORVEL_EXE, {}, {{"OMP_WAIT_POLICY", "passive"}}, home});
    // Waits up to 90 s for the page to finish loading and for the services entry point to exist.
    if (!host.start() ||
        !host.wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 90s)) {
      std::fprintf(stderr, "the app did not start:\n%s\n", host.output().c_str());
      return 1;
    }
    // Each round times the whole transcribeFile call, then converts again without timing and times
    // only transcribeScratch on that scratch file. So the baseline excludes conversion, and the
    // ratio isolates FFmpeg's share plus the pipeline's overhead.
    auto r = host.eval("main", R"JS(
const s = await window.quorvelServices();
const t = s.transcripts;
const path = await s.library().absolutePath('Recordings/Audio/Minute.m4a');
const pipeline = [], plugin = [];
const ROUNDS = 2;
for (let i = 0; i < ROUNDS; i++) {
  let t0 = performance.now();
  await t.transcribeFile(path);
  pipeline.push(performance.now() - t0);
  const scratch = await t.convertForTranscription(path);
  t0 = performance.now();
  await t.transcribeScratch(scratch);
  plugin.push(performance.now() - t0);
}
return { pipeline, plugin };
)JS", 600s);
    if (!r.ok) {
      std::fprintf(stderr, "%s\n%s\n", r.error.c_str(), host.output().c_str());
      status = 1;
    } else {
      std::vector<double> pipeline = r.value["pipeline"], plugin = r.value["plugin"];
      // For example, a pipeline median of 1200 ms against a plugin median of 1000 ms prints 1.20x,
      // above the 1.1 target.
      const double p = median(pipeline), b = median(plugin);
      std::printf("transcription pipeline for 30 s of audio: %.0f ms; the speech plugin alone on the scratch file: %.0f ms\n", p, b);
      std::printf("pipeline / plugin: %.2fx (target <= 1.1)\n", p / b);
    }
    // Stopping the app first means no process still holds files under home when it is removed.
    host.terminate();
  }
  fs::remove_all(home);
  return status;
}
