// The transcription pipeline in the real host: a library recording is converted by the FFmpeg
// sidecar and transcribed by the speech plugin on a generated whisper model; its transcript is
// kept beside it and read from then on; a cancel leaves neither a transcript nor a scratch file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "folder.h"
#include "host_driver.h"
#include "test_model.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

const char* kIdentifier = "com.quorvelworks.quorvel";

// The host keeps its data for this identifier under home/data, so the library and the speech
// models a test prepares sit where the running application reads them.
fs::path data_dir(const fs::path& home) { return home / "data" / kIdentifier; }
fs::path library_of(const fs::path& home) { return data_dir(home) / "library"; }

// std::system runs the command through the shell; any nonzero status, including a shell that could
// not run, counts as a failure.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Every scratch file left in the transcription folders below `home`.
std::vector<fs::path> scratch_files(const fs::path& home) {
  std::vector<fs::path> found;
  // Only regular files whose immediate parent folder is named "transcribe" count, so files
  // anywhere else in the cache are ignored.
  for (auto& e : fs::recursive_directory_iterator(home / "cache", fs::directory_options::skip_permission_denied)) {
    if (e.is_regular_file() && e.path().parent_path().filename() == "transcribe") found.push_back(e.path());
  }
  return found;
}

class TranscriptsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test binaries running at the same time apart; removing it
    // first clears anything a run with the same id left behind.
    home_ = fs::temp_directory_path() / ("quorvel-transcripts-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "run");
    // owner_all alone leaves the run folder readable and writable by its owner only.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::create_directories(data_dir(home_) / "speech-models");
    // The model is written before the host starts; being multilingual, its detected language can
    // differ from the "xx" marker used below.
    testmodel::Options multilingual;
    multilingual.multilingual = true;
    ASSERT_TRUE(testmodel::write_model(model().string(), multilingual));
  }
  void TearDown() override {
    // The host is ended before its home is removed, so the folder is not deleted under a running
    // process.
    if (host_) host_->terminate();
    host_.reset();
    fs::remove_all(home_);
  }
  fs::path model() const { return data_dir(home_) / "speech-models" / "ggml-base.bin"; }

  void start() {
    // The fields are, in order, the executable, no arguments, the environment and the home;
    // OMP_WAIT_POLICY=passive keeps idle OpenMP threads from spinning.
    host_ = std::make_unique<HostProcess>(HostProcess::Options{QUORVEL_EXE, {}, {{"OMP_WAIT_POLICY", "passive"}}, home_});
    ASSERT_TRUE(host_->start()) << host_->output();
    ASSERT_TRUE(host_->wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 90s))
        << host_->output();
  }
  EvalResult run(const std::string& body, std::chrono::milliseconds timeout = 120s) {
    // Every script body runs with the services already bound to `s`.
    return host_->eval("main", "const s = await window.quorvelServices();\n" + body, timeout);
  }

  fs::path home_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(TranscriptsE2E, ARecordingGetsItsTranscriptOnceAndTheSavedOneIsReadAfterwards) {
  const fs::path video = library_of(home_) / "Recordings" / "Video" / "Talk.mp4";
  fs::create_directories(video.parent_path());
  const fs::path said = home_ / "said.wav";
  ASSERT_TRUE(sh("espeak-ng -w '" + said.string() + "' 'Good morning, and welcome to the show.' >/dev/null 2>&1"));
  // -shortest ends the test pattern with the spoken sentence, which is why the duration checked
  // below falls between 1.5 and 5 s.
  ASSERT_TRUE(sh("ffmpeg -hide_banner -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -i '" + said.string() +
                 "' -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" + video.string() + "'"));
  start();

  auto first = run("return await s.transcripts.transcribeRecording('Recordings/Video/Talk.mp4');");
  ASSERT_TRUE(first.ok) << first.error << host_->output();
  ASSERT_TRUE(first.value.contains("segments")) << first.value.dump();
  EXPECT_GT(first.value["duration"].get<double>(), 1.5);
  EXPECT_LT(first.value["duration"].get<double>(), 5.0);
  const fs::path sidecar = video.string() + ".transcript.json";
  ASSERT_TRUE(fs::exists(sidecar));
  EXPECT_EQ(Json::parse(read_file(sidecar)), first.value);
  EXPECT_TRUE(scratch_files(home_).empty());

  // The saved transcript is read without whisper: the model is gone, and a marker comes back.
  const Json marker = {{"language", "xx"}, {"duration", 0}, {"segments", Json::array()}};
  write_file(sidecar, marker.dump());
  // With the model renamed away, a transcript that comes back can only have been read from the
  // sidecar.
  fs::rename(model(), model().string() + ".away");
  auto saved = run("return await s.transcripts.savedOrNewTranscript('Recordings/Video/Talk.mp4');");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, marker);

  // Asked again, it transcribes again and replaces the sidecar.
  fs::rename(model().string() + ".away", model());
  auto again = run("return await s.transcripts.transcribeRecording('Recordings/Video/Talk.mp4');");
  ASSERT_TRUE(again.ok) << again.error;
  // A language other than "xx" shows that the sidecar was transcribed anew rather than read.
  EXPECT_NE(again.value["language"], "xx");
  EXPECT_EQ(Json::parse(read_file(sidecar)), again.value);

  // A video without sound is answered in words and gets no sidecar.
  const fs::path mute = library_of(home_) / "Recordings" / "Video" / "Mute.mp4";
  // Only a video stream is encoded, so the file carries no audio track at all.
  ASSERT_TRUE(sh("ffmpeg -hide_banner -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -c:v libx264 "
                 "-preset ultrafast -pix_fmt yuv420p '" + mute.string() + "'"));
  auto none = run("try { await s.transcripts.transcribeRecording('Recordings/Video/Mute.mp4'); return 'done'; }"
                  " catch (e) { return e.message; }");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, "This file has no sound to transcribe.");
  EXPECT_FALSE(fs::exists(mute.string() + ".transcript.json"));
}

TEST_F(TranscriptsE2E, ACancelDuringTranscriptionLeavesNoTranscriptAndNoScratchFile) {
  // Ten minutes of sound keep whisper busy long enough to be cancelled mid-way.
  const fs::path audio = library_of(home_) / "Recordings" / "Audio" / "Long.m4a";
  fs::create_directories(audio.parent_path());
  // Ten minutes of a 300 Hz sine at 600 s duration.
  ASSERT_TRUE(sh("ffmpeg -hide_banner -v error -y -f lavfi -i 'sine=frequency=300:duration=600' -c:a aac '" +
                 audio.string() + "'"));
  start();
  // The abort fires at the first "transcribing" progress with a fraction above zero, so it lands
  // after work has started; the steps come back for the failure message.
  auto cancelled = run(R"JS(
const controller = new AbortController();
const steps = [];
try {
  await s.transcripts.transcribeRecording('Recordings/Audio/Long.m4a', {
    signal: controller.signal,
    onProgress: (p) => {
      steps.push(p.step);
      if (p.step === 'transcribing' && p.fraction > 0) controller.abort();
    },
  });
  return { outcome: 'finished', steps };
} catch (e) {
  return { outcome: e.message, steps };
}
)JS", 300s);
  ASSERT_TRUE(cancelled.ok) << cancelled.error << host_->output();
  // An outcome of "finished" would mean transcription completed before the abort took effect.
  EXPECT_EQ(cancelled.value["outcome"], "Transcription was cancelled.") << cancelled.value.dump();
  EXPECT_FALSE(fs::exists(audio.string() + ".transcript.json"));
  // Cancelling must also remove the converted scratch file, not only skip the sidecar.
  EXPECT_TRUE(scratch_files(home_).empty());
}

}  // namespace
