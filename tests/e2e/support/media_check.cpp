/*
 * Runs external programs without a shell and captures their output through files. It uses ffprobe
 * and ffmpeg to describe a recorded file, and provides a size-limited tmpfs for tests that need a
 * nearly full disk. run_program is the base of probe_media, while SmallDisk stands apart and works
 * only when mounting is permitted.
 */
#include "media_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "folder.h"

// Passed to posix_spawnp, so spawned tools inherit the test's own environment, PATH included.
extern char** environ;

namespace e2e {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Output goes to files in a fresh folder rather than pipes, so a program that writes a lot cannot
// stall on a full pipe while this waits. If the spawn fails, code stays -1.
Ran run_program(const std::vector<std::string>& argv) {
  Ran ran;
  auto dir = fresh_folder("e2e-run-");
  auto out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    // A waitpid interrupted by a signal is retried, so status really comes from the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps to 128 plus its number, as in HostProcess::wait_exit.
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.out = slurp(out);
  ran.err = slurp(err);
  std::filesystem::remove_all(dir);
  return ran;
}

MediaFacts probe_media(const std::filesystem::path& file) {
  MediaFacts facts;
  // -count_frames makes ffprobe decode the video to fill nb_read_frames, so video_frames counts
  // frames that actually decode. ffprobe's JSON gives these numbers as strings, hence stod and
  // stoll below. Only the first video stream and the first audio stream are recorded.
  Ran probe = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "format=duration:stream=codec_type,codec_name,width,height,duration,nb_read_frames", "-of", "json",
                           file.string()});
  auto j = nlohmann::json::parse(probe.out, nullptr, false);
  if (probe.code != 0 || j.is_discarded()) {
    facts.problem = "ffprobe failed: " + probe.err;
    return facts;
  }
  if (j.contains("format") && j["format"].contains("duration"))
    facts.duration = std::stod(j["format"]["duration"].get<std::string>());
  for (auto& s : j.value("streams", nlohmann::json::array())) {
    std::string type = s.value("codec_type", "");
    if (type == "video" && facts.video_codec.empty()) {
      facts.video_codec = s.value("codec_name", "");
      facts.width = s.value("width", 0);
      facts.height = s.value("height", 0);
      if (s.contains("nb_read_frames")) facts.video_frames = std::stoll(s["nb_read_frames"].get<std::string>());
      if (s.contains("duration")) facts.video_duration = std::stod(s["duration"].get<std::string>());
    } else if (type == "audio" && facts.audio_codec.empty()) {
      facts.audio_codec = s.value("codec_name", "");
    }
  }
  // Decodes everything into the null muxer; at -v error, stderr holds only errors. A nonzero exit
  // with nothing written still gets reported through its code.
  Ran decode = run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
  facts.decode_errors = decode.err;
  if (decode.code != 0 && facts.decode_errors.empty()) facts.decode_errors = "ffmpeg ended with " + std::to_string(decode.code);
  return facts;
}

// When the mount fails, the folder stays empty and unmounted, and problem_ explains why.
SmallDisk::SmallDisk(uint64_t bytes) : path_(fresh_folder("e2e-disk-")) {
  std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
    mounted_ = true;
  else
    problem_ = std::string("Couldn't mount a tmpfs: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // A process still holding a file there keeps the memory until it lets go.
  if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

uint64_t SmallDisk::free_bytes() const {
  struct statvfs s {};
  if (statvfs(path_.c_str(), &s) != 0) return 0;
  // Counts the blocks available to unprivileged users times the fragment size; 0 when statvfs
  // fails.
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Allocates one new filler file of the gap between free space now and the target; for example, 64
// MiB free with free at 16 MiB makes a 48 MiB file. Returns false when less than free is already
// left. Each call adds a newly numbered file, so free space can be lowered step by step.
bool SmallDisk::leave_free(uint64_t free) {
  uint64_t now = free_bytes();
  if (now < free) return false;
  std::string name = (path_ / (".filler" + std::to_string(++filler_))).string();
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ::posix_fallocate(fd, 0, static_cast<off_t>(now - free)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace e2e
