// A crash while a recording is being finalised, in the real application: FFmpeg and the app
// are killed (SIGKILL) halfway through the rewrite, and the next start repairs the recording
// so that it plays at its full length with nothing hidden left beside it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

Json run(HostProcess& host, const std::string& script) {
  auto r = host.eval("main", script, 120s);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

int ffmpeg(const std::string& args) {
  return std::system(("/usr/bin/ffmpeg -hide_banner -nostdin -loglevel error -y " + args).c_str());
}

// The container's length in seconds as ffprobe reads it; negative when it can't.
double duration(const fs::path& file) {
  std::string cmd = "/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True once some file below `dir` holds `text` (in UTF-8 or UTF-16): the webview's storage
// has written it to disk.
bool stored(const fs::path& dir, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->file_size(ec) > (64u << 20)) continue;
    std::string bytes = slurp(it->path());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

// The process whose command line names `needle`, or -1.
pid_t process_naming(const std::string& needle) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = slurp(e.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

bool ready(HostProcess& host) {
  return host.wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 60s);
}

}  // namespace

TEST(RecordingRecoveryE2E, ARecordingKilledWhileFinalisingPlaysAfterTheNextStart) {
  Folder home("recovery-e2e-home-"), work("recovery-e2e-work-");
  // A long fragmented MP4, as the webview's recorder writes it, so that the rewrite takes a while.
  ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=30:duration=2 -f lavfi -i sine=duration=2 "
                   "-c:v libx264 -preset ultrafast -b:v 40M -pix_fmt yuv420p -c:a aac " + quoted(work.path / "piece.mp4")),
            0);
  ASSERT_EQ(ffmpeg("-stream_loop 59 -i " + quoted(work.path / "piece.mp4") +
                   " -c copy -movflags frag_keyframe+empty_moov " + quoted(work.path / "rec.mp4")),
            0);
  const double recorded = duration(work.path / "rec.mp4");
  ASSERT_GT(recorded, 100);

  HostProcess::Options options;
  options.executable = QUORVEL_EXE;
  options.home = home.path;
  const std::string path = "Recordings/Video/Rec.mp4";
  fs::path file, scratch;
  {
    HostProcess host(options);
    ASSERT_TRUE(host.start()) << host.output();
    ASSERT_TRUE(ready(host)) << host.output();
    Json disk = run(host, R"JS(
      const s = await window.quorvelServices();
      await s.libraryStore.ready();
      const p = 'Recordings/Video/Rec.mp4';
      return [await s.diskPath(p), await s.diskPath(s.finalizingPaths(p).tmp)];
    )JS");
    ASSERT_TRUE(disk.is_array()) << disk.dump();
    file = disk[0].get<std::string>();
    scratch = disk[1].get<std::string>();
    fs::rename(work.path / "rec.mp4", file);

    // Listed as pending, as the recorder lists a recording when its file opens.
    run(host, "const s = await window.quorvelServices(); s.markRecordingPending('" + path + "'); return true;");
    ASSERT_TRUE(eventually([&] { return stored(home.path, path); }, 60s)) << "the pending list never reached the disk";

    run(host, "const s = await window.quorvelServices(); void s.finalizeRecording('" + path + "'); return true;");
    pid_t ffmpeg_pid = -1;
    ASSERT_TRUE(eventually([&] { return (ffmpeg_pid = process_naming(scratch.string())) > 0; }, 60s)) << host.output();
    // Held still once it has written part of the new file, then FFmpeg and the whole
    // application die at once.
    std::error_code ec;
    ASSERT_TRUE(eventually([&] { return fs::file_size(scratch, ec) > (1u << 20) && !ec; }, 60s));
    ASSERT_EQ(kill(ffmpeg_pid, SIGSTOP), 0);
    ASSERT_EQ(process_naming(scratch.string()), ffmpeg_pid) << "FFmpeg finished before it could be stopped";
    // The application first, so that nothing is left to clear up after FFmpeg.
    kill(-host.pid(), SIGKILL);
    kill(ffmpeg_pid, SIGKILL);
    ASSERT_TRUE(host.wait_exit(20s).has_value());
    ASSERT_TRUE(eventually([&] { return process_naming(scratch.string()) < 0; }, 20s));
  }
  ASSERT_TRUE(fs::exists(file));
  std::string left;
  for (const auto& e : fs::directory_iterator(file.parent_path())) left += e.path().filename().string() + "; ";
  ASSERT_TRUE(fs::exists(scratch)) << "the crash came after the rewrite: " << left;

  HostProcess again(options);
  ASSERT_TRUE(again.start()) << again.output();
  ASSERT_TRUE(ready(again)) << again.output();
  // The main window repairs what the crash left when it opens.
  EXPECT_TRUE(again.wait_until("main", R"JS(
      const s = await window.quorvelServices();
      return s.readPending().length === 0;
    )JS", 180s))
      << again.output();
  Json hidden = run(again, R"JS(
    const s = await window.quorvelServices();
    return await s.library().listNames('Recordings/Video');
  )JS");
  EXPECT_EQ(hidden, Json::array({"Rec.mp4"}));
  EXPECT_NEAR(duration(file), recorded, 1.0);
  // Finalised: one whole index at the front, no fragments.
  std::ifstream in(file, std::ios::binary);
  std::string head(1 << 16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_NE(head.find("moov"), std::string::npos);
  EXPECT_EQ(head.find("moof"), std::string::npos);
  again.terminate();
}
