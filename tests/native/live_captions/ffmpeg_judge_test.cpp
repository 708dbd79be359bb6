// FFmpeg as the judge: a real encoder's stream, captioned by the injector, must be seen
// as captioned by ffprobe, decode without errors, and give the cue texts back through
// FFmpeg's own CEA-608 decoder at the cues' times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "live_captions/injector.h"
#include "run_process.h"

namespace quorvel::live_captions {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// Reads the whole file as raw bytes through stream-buffer iterators, so no text translation or
// whitespace skipping happens.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Times are in seconds from the start of the stream; lines of a multi-row caption are joined with
// "\n".
struct Cue {
  double start, end;
  std::string text;
};

// Subtitles as FFmpeg's caption decoder reads them, with its styling removed; FFmpeg
// counts their times from the start of the stream.
std::vector<Cue> decode_captions(const fs::path& ts) {
  // The "+subcc" output of the lavfi movie source exposes the captions carried in the video as a
  // second stream; "-map 0:1" picks it and SRT text goes to stdout.
  auto srt = run_process({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "movie=" + ts.string() + "[out0+subcc]",
                          "-map", "0:1", "-f", "srt", "-"});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_EQ(srt.exit_code, 0) << srt.err;
  std::vector<Cue> cues;
  // Groups 1 to 4 are the start time and groups 5 to 8 the end time.
  std::regex timing(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+))");
  std::istringstream lines(srt.out);
  std::string line;
  // For example "00:00:02,560" gives 0*3600 + 0*60 + 2 + 560/1000 = 2.56 s.
  auto seconds = [](const std::smatch& m, int i) {
    return std::stoi(m[i]) * 3600.0 + std::stoi(m[i + 1]) * 60.0 + std::stoi(m[i + 2]) + std::stoi(m[i + 3]) / 1000.0;
  };
  while (std::getline(lines, line)) {
    std::smatch m;
    // Cue numbers and blank lines are skipped; only a timing line opens a cue.
    if (!std::regex_search(line, m, timing)) continue;
    Cue cue{seconds(m, 1), seconds(m, 5), {}};
    // Text runs to the first blank line; a lone "\r" counts as blank so CRLF output also ends the
    // cue.
    while (std::getline(lines, line) && !line.empty() && line != "\r") {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!cue.text.empty()) cue.text += "\n";
      cue.text += line;
    }
    // Strips styling tags and brace overrides, so "<i>Hi</i>" becomes "Hi".
    cue.text = std::regex_replace(cue.text, std::regex(R"(<[^>]*>|\{[^}]*\})"), "");
    cues.push_back(cue);
  }
  return cues;
}

class FfmpegJudge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent runs of the suite apart; the path lives on the
    // heap because it is shared by every test of the fixture.
    dir_ = new fs::path(fs::temp_directory_path() / ("quorvel-captions-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    // Seven seconds at 30 fps is the 210 frames checked later; "-bf 0" turns off B-frames, and the
    // encode gets up to 300 seconds.
    auto made = run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=320x240:rate=30", "-t", "7", "-c:v", "libx264", "-bf", "0", "-f",
                             "mpegts", (*dir_ / "in.ts").string()},
                            300);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of teardown.
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  // Runs the encoder's output through the injector in pipe-sized reads.
  fs::path caption(const std::vector<CaptionCue>& cues, const std::string& name) {
    // Every test captions the same shared input and writes its output under its own name.
    auto in = read_file(*dir_ / "in.ts");
    // The 30 matches the rate the input was encoded at.
    CaptionInjector injector(build_caption_schedule(30, cues));
    std::vector<std::uint8_t> out;
    // The last read is the remainder, so a 200000-byte file is fed as three 65536-byte reads and
    // one of 3392.
    for (std::size_t at = 0; at < in.size(); at += 65536)
      injector.feed(std::span(in).subspan(at, std::min<std::size_t>(65536, in.size() - at)), out);
    injector.finish(out);
    auto path = *dir_ / name;
    write_file(path, out);
    return path;
  }

  static fs::path* dir_;
};

fs::path* FfmpegJudge::dir_ = nullptr;

TEST_F(FfmpegJudge, CaptionsAreSeenDecodedAndTimed) {
  auto ts = caption({{1.0, 3.0, "Hello world"}}, "hello.ts");

  // ffprobe reports captions once it has decoded a frame; -count_frames makes it decode
  // (the first packet is enough).
  auto has_captions = [](const fs::path& file) {
    // "%+#1" limits reading to the first packet, "-count_frames" forces it to be decoded, and
    // "csv=p=0" prints just the flag value.
    auto probe = run_process({"ffprobe", "-v", "error", "-read_intervals", "%+#1", "-select_streams", "v",
                              "-count_frames", "-show_entries", "stream=closed_captions", "-of", "csv=p=0",
                              file.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    // The flag is printed as 0 or 1, so finding a '1' means captions were reported.
    return probe.out.find('1') != std::string::npos;
  };
  EXPECT_TRUE(has_captions(ts));
  // The uncaptioned input is the control: it must not report captions.
  EXPECT_FALSE(has_captions(*dir_ / "in.ts"));

  auto decode = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", ts.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0);
  // With "-v error" any decoder complaint lands on stderr, so stderr must stay empty.
  EXPECT_EQ(decode.err, "");
  auto frames = run_process({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", ts.string()});
  // 7 s at 30 fps: injecting captions must neither drop nor add pictures.
  EXPECT_EQ(std::atoi(frames.out.c_str()), 210);

  auto cues = decode_captions(ts);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "Hello world");
  // A tolerance of 0.05 s is about one and a half frames at 30 fps.
  EXPECT_NEAR(cues[0].start, 1.0, 0.05);
  EXPECT_NEAR(cues[0].end, 3.0, 0.05);
}

TEST_F(FfmpegJudge, MusicNoteAfterAnEraseIsShownOnce) {
  // The second cue starts 0.56 s after the first ends, so an erase falls between them, and each ♪
  // must come back exactly once.
  auto ts = caption({{1.0, 2.0, "Yes."}, {2.56, 5.0, "♪ Happy birthday to you ♪"}}, "song.ts");
  auto cues = decode_captions(ts);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "Yes.");
  EXPECT_NEAR(cues[0].start, 1.0, 0.05);
  EXPECT_EQ(cues[1].text, "♪ Happy birthday to you ♪");
  EXPECT_NEAR(cues[1].start, 2.56, 0.05);
  EXPECT_NEAR(cues[1].end, 5.0, 0.05);
}

TEST_F(FfmpegJudge, TwoLineScreensAndAccents) {
  // "Ça marche très bien, Ärger über" is 31 characters; adding " Öl" would make 34, past a
  // 32-column caption row, so the break is expected before "Öl".
  auto ts = caption({{0.5, 4.0, "Ça marche très bien, Ärger über Öl — wirklich schön!"}}, "accents.ts");
  auto cues = decode_captions(ts);
  ASSERT_FALSE(cues.empty());
  std::string all;
  // Cues are joined with "|" so text split over several screens can be searched in one string.
  for (const auto& c : cues) all += c.text + "|";
  EXPECT_NE(all.find("Ça marche très bien, Ärger über\nÖl"), std::string::npos) << all;
  EXPECT_NE(all.find("wirklich schön!"), std::string::npos) << all;
}

}  // namespace
}  // namespace quorvel::live_captions
