// Real capture through PulseAudio: a private server with a null sink and a remapped source
// fed by paplay, as a microphone would deliver speech in real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "speech/capture.h"
#include "speech/segmenter.h"

// Runs a private PulseAudio server once per suite, with a 16 kHz mono null sink "vsink" and a
// source "vmic" remapped from its monitor. It points PULSE_SERVER, HOME and XDG_RUNTIME_DIR at a
// per-process temp folder, so this process only reaches that server. SetUpTestSuite also renders a
// spoken WAV with espeak-ng, and ready_ gates every test through SetUp. One test checks device
// listing and microphone choice. The other runs capture_thread while paplay plays the WAV into the
// sink, then polls the CaptureBuffer for a loud window.
extern char** environ;

using namespace speech;
namespace fs = std::filesystem;

namespace {

// Starts argv[0], searched on PATH, with this process's environment and with stdout and stderr
// sent to /dev/null. It returns the child's pid, or -1 when posix_spawnp fails, and the caller
// must reap the child with waitpid. The char pointers point into argv's strings, so argv must
// outlive the call.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks the shell's `command -v` whether program resolves; a nonzero status, including a shell that
// couldn't run, counts as absent.
bool on_path(const char* program) {
  const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class Pulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves ready_ false, so each test skips instead of failing on a machine
    // without these tools.
    if (!on_path("pulseaudio") || !on_path("paplay") || !on_path("espeak-ng")) return;
    dir_ = fs::temp_directory_path() / ("speech-pulse-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "run");
    // The runtime folder is made owner-only, as XDG_RUNTIME_DIR is expected to be private to its
    // user.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    const std::string socket = (dir_ / "native").string();
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // -n skips the default configuration, so only the three modules given here are loaded.
    // --daemonize=no keeps the spawned pid as the server's own, which teardown signals and reaps.
    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                     "-L", "module-null-sink sink_name=vsink rate=16000 channels=1",
                     "-L", "module-remap-source source_name=vmic master=vsink.monitor"});
    if (server_ < 0) return;
    // Waits up to 300 × 50 ms = 15 s for the server to create its socket.
    for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string wav = (dir_ / "speech.wav").string();
    const std::string say = "espeak-ng -w '" + wav + "' 'Testing the microphone, one two three.' >/dev/null 2>&1";
    // Both the socket and a successful espeak-ng render are needed before any test runs.
    ready_ = fs::exists(socket) && std::system(say.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // server_ stays -1 when tools were missing or spawning failed, so only a started server is
    // signalled and reaped.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no private PulseAudio server (pulseaudio, paplay and espeak-ng are needed)";
    // Clears the device override so each test starts from the arguments it passes.
    unsetenv("TP_SPEECH_INPUT_DEVICE");
  }

  static inline fs::path dir_;
  static inline pid_t server_ = -1;
  static inline bool ready_ = false;
};

}  // namespace

TEST_F(Pulse, ListsMicrophonesButNotMonitors) {
  auto layer = pulse_audio_layer();
  auto devices = list_input_devices(*layer);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "vmic");
  EXPECT_FALSE(devices[0].name.empty());
  auto chosen = choose_microphone(*layer, std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->id(), "vmic");
  // The environment variable wins over the "vmic" argument, and a monitor name is refused because
  // monitors are not listed.
  setenv("TP_SPEECH_INPUT_DEVICE", "vsink.monitor", 1);
  EXPECT_EQ(choose_microphone(*layer, "vmic").message(), "No input device named vsink.monitor.");
  unsetenv("TP_SPEECH_INPUT_DEVICE");
}

TEST_F(Pulse, CapturesSpeechInRealTime) {
  auto layer = pulse_audio_layer();
  auto buffer = std::make_shared<CaptureBuffer>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::optional<std::string>> reply;
  auto answer = reply.get_future();
  std::vector<Json> errors;
  auto sink = std::make_shared<const EventSink>([&](const Json& e) { errors.push_back(e); });
  std::thread capture(capture_thread, std::move(reply), layer, std::string("vmic"), buffer, sink, stop);
  // The reply must be nullopt before playback starts; any error text from capture_thread fails
  // here.
  ASSERT_EQ(answer.get(), std::nullopt);

  const pid_t player = spawn({"paplay", "--device=vsink", (dir_ / "speech.wav").string()});
  ASSERT_GT(player, 0);
  int status = 0;
  waitpid(player, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The source delivers in real time; wait until what was played has come through.
  std::vector<float> heard;
  float loudest = 0.0f;
  // Polls for up to 200 × 50 ms = 10 s. It stops once any 1600-sample window (0.1 s at 16 kHz)
  // reaches an RMS of 0.05, rescanning heard from the start on each pass.
  for (int i = 0; i < 200 && loudest < 0.05f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto got = buffer->take();
    heard.insert(heard.end(), got.begin(), got.end());
    for (std::size_t at = 0; at + 1600 <= heard.size(); at += 1600)
      loudest = std::max(loudest, rms(std::span<const float>(heard).subspan(at, 1600)));
  }
  // Setting stop before join lets capture_thread leave; join would otherwise wait forever.
  stop->store(true);
  capture.join();
  EXPECT_GT(loudest, 0.05f) << "no speech came through the source";
  // More than 16000 samples means more than one second at 16 kHz came through.
  EXPECT_GT(heard.size(), 16000u);
  EXPECT_TRUE(errors.empty());
}
