// What real-app recording tests check of a recorded file, through the system's ffprobe and
// ffmpeg, and a small private tmpfs for free-space cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Runs a program with an argument list (no shell); its exit code and what it wrote.
struct Ran {
  int code = -1;
  std::string out, err;
};
Ran run_program(const std::vector<std::string>& argv);

struct MediaFacts {
  std::string video_codec, audio_codec;  // ffprobe's codec names; empty when absent
  int width = 0, height = 0;
  double duration = 0;         // the container's, in seconds
  double video_duration = 0;   // the video stream's, in seconds
  int64_t video_frames = 0;    // counted by decoding
  std::string decode_errors;   // `ffmpeg -v error -f null -` output; empty when it decodes cleanly
  std::string problem;         // why the file couldn't be read at all
};
MediaFacts probe_media(const std::filesystem::path& file);

// A tmpfs of the given size mounted on a fresh folder, unmounted when it goes (root only).
class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& path() const { return path_; }
  uint64_t free_bytes() const;
  // Fills the disk with a file until `free` bytes are left (in whole MiB; ±1 MiB).
  bool leave_free(uint64_t free);

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string problem_;
  int filler_ = 0;
};

}  // namespace e2e
