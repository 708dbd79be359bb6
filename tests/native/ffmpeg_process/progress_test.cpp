/*
 * Exercises the helpers that turn a child process's stderr into progress values and log lines. Raw
 * bytes are split at line ends, decoded lossily, then classified as a progress key/value pair, log
 * text or a skipped line; the value parsers then read speeds, floats and unsigned counts. The pipe
 * test runs that whole path through read_stderr_lines. The last tests cover a bounded tail of
 * recent log lines and the masking of stream keys in text. Each table-driven case passes its input
 * to the failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_process/progress.h"

using namespace quorvel::ffmpeg;

// The table pins parse_speed's edges. Trailing x's are dropped, so "0.5xx" gives 0.5, and a bare
// "2" is accepted. A leading plus parses, and so does exponent form ("1e3x" gives 1000). Trailing
// whitespace, "N/A", an empty or x-only value and "0x10" give no value.
TEST(ProgressValues, SpeedTable) {
  struct Case {
    const char* value;
    std::optional<double> want;
  } cases[] = {
      {"1.02x", 1.02}, {"0.5xx", 0.5}, {"N/A", std::nullopt}, {"2", 2.0},    {"1x ", std::nullopt},
      {"+1.5x", 1.5},  {"", std::nullopt}, {"x", std::nullopt}, {"0x10", std::nullopt}, {"1e3x", 1000.0},
  };
  for (const auto& c : cases) {
    auto got = parse_speed(c.value);
    // Presence is compared first, and the values only when both exist, so a row expecting no value
    // never dereferences an empty optional.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got && c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.value;
    }
  }
}

TEST(ProgressValues, SpeedAfterClassifyingTheWholeLine) {
  // "speed= 0.5xx": the value is trimmed before the x's go.
  auto line = classify_line("speed= 0.5xx");
  // classify_line splits at "=" and trims the value, so the space after "=" is gone before
  // parse_speed strips the trailing x's.
  ASSERT_EQ(line.kind, StderrLine::Kind::Progress);
  EXPECT_EQ(line.key, "speed");
  EXPECT_EQ(parse_speed(line.value), 0.5);
}

TEST(ProgressValues, OutTimeAndTotalSize) {
  // The parsed value is divided by one million, as for a microsecond count: 12500000 gives 12.5.
  EXPECT_EQ(parse_f64("12500000").value() / 1'000'000.0, 12.5);
  EXPECT_FALSE(parse_f64("N/A"));
  EXPECT_EQ(parse_u64("0"), 0u);
  EXPECT_EQ(parse_u64("48"), 48u);
  EXPECT_EQ(parse_u64("+48"), 48u);
  EXPECT_FALSE(parse_u64("-48"));
  EXPECT_FALSE(parse_u64("+"));
  EXPECT_FALSE(parse_u64("4 8"));
  // One past the largest 64-bit value must be refused rather than wrap, while 18446744073709551615
  // itself is accepted.
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
}

// From the table: "bit rate = 3000k", with spaces in and around its key, stays Log. Log text is
// trimmed at both ends. Empty, blank and key-less lines are Skip, as is the "Last message
// repeated" notice. The last row shows that trimming also removes non-ASCII whitespace around a
// progress pair.
TEST(StderrLines, Classification) {
  using K = StderrLine::Kind;
  struct Case {
    std::string line;
    K kind;
    std::string key_or_text;
    std::string value;
  } cases[] = {
      {"frame=30", K::Progress, "frame", "30"},
      {"progress=continue", K::Progress, "progress", "continue"},
      {"bit rate = 3000k", K::Log, "bit rate = 3000k", ""},
      {"Connection refused", K::Log, "Connection refused", ""},
      {"  padded line \t", K::Log, "padded line", ""},
      {"=value", K::Skip, "", ""},
      {"", K::Skip, "", ""},
      {"   ", K::Skip, "", ""},
      {"Last message repeated 3 times", K::Skip, "", ""},
      {"\xC2\xA0out_time_us=5\xE2\x80\x83", K::Progress, "out_time_us", "5"},  // NBSP and EM SPACE
  };
  for (const auto& c : cases) {
    auto got = classify_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    // Only the fields that kind fills are checked: text for Log, key and value for Progress. Skip
    // rows check the kind alone.
    if (c.kind == K::Log) {
      EXPECT_EQ(got.text, c.key_or_text);
    }
    if (c.kind == K::Progress) {
      EXPECT_EQ(got.key, c.key_or_text);
      EXPECT_EQ(got.value, c.value);
    }
  }
}

// CR and LF each end a line, so "\r\n" yields "a" and then an empty line. The trailing "d" has no
// terminator and comes out only when finish flushes what is left.
TEST(StderrLines, SplitsAtNewlineAndCarriageReturn) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) { lines.emplace_back(l); };
  std::string text = "a\r\nb\rc\nd";
  splitter.feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), collect);
  splitter.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "c", "d"}));
}

TEST(StderrLines, LossyDecodingKeepsReading) {
  EXPECT_EQ(decode_lossy("ok"), "ok");
  // The literal is split so that "b" isn't read as part of the hex escape.
  EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");          // truncated sequence: one replacement
  EXPECT_EQ(decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A valid two-byte sequence passes through unchanged.
  EXPECT_EQ(decode_lossy("caf\xC3\xA9"), "caf\xC3\xA9");

  // Through a real pipe: an invalid line in the middle doesn't end the reading.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text = "first\nbad \xFF\xFE line\nspeed=1x\nlast\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The write end is closed before reading, so the reader meets end-of-file after "last" and
  // read_stderr_lines returns.
  close(fds[1]);
  PipeReader reader{Fd(fds[0])};
  std::vector<std::string> logs;
  int progress = 0;
  // Progress lines go to the counter instead of logs, so "speed=1x" is counted once and absent
  // from the log list.
  read_stderr_lines(reader, [&](const StderrLine& l) {
    if (l.kind == StderrLine::Kind::Log) logs.push_back(l.text);
    else ++progress;
  });
  EXPECT_EQ(logs, (std::vector<std::string>{"first", "bad \xEF\xBF\xBD\xEF\xBF\xBD line", "last"}));
  EXPECT_EQ(progress, 1);
}

TEST(LogTail, KeepsTheNewestSix) {
  LogTail tail;
  // An empty tail joins to a falsy result.
  EXPECT_FALSE(tail.join());
  for (int i = 1; i <= 8; ++i) tail.push("line " + std::to_string(i));
  // After eight pushes the first two are gone; the newest six are joined with newlines, oldest
  // first.
  EXPECT_EQ(tail.join(), "line 3\nline 4\nline 5\nline 6\nline 7\nline 8");
  EXPECT_EQ(tail.lines().size(), 6u);
  EXPECT_TRUE(tail.join());  // joining doesn't clear
}

TEST(StreamKeys, RtmpAddressesAreMasked) {
  const std::string m = kMasked;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"rtmp://127.0.0.1:1/live/SECRETKEY123: Connection refused",
       "rtmp://127.0.0.1:1/live/" + m + ": Connection refused"},
      {"Error opening output RTMPS://a.example.com:443/app/key/with/parts?x=1",
       "Error opening output RTMPS://a.example.com:443/app/" + m + "?" + m},
      {"rtmp://user:pw@host/live/k", "rtmp://user:" + m + "@host/live/" + m},
      {"rtmp://host/live", "rtmp://host/live"},
      {"rtmp://host/live/", "rtmp://host/live/"},
      {"[tcp @ 0x1] Connection to tcp://127.0.0.1:1?tcp_nodelay=0 failed", "[tcp @ 0x1] Connection to tcp://127.0.0.1:1?tcp_nodelay=0 failed"},
      {"[rtmp @ 0x55] Server error: Already publishing", "[rtmp @ 0x55] Server error: Already publishing"},
      {"'rtmp://h/a/one' and 'rtmp://h/a/two'", "'rtmp://h/a/" + m + "' and 'rtmp://h/a/" + m + "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_rtmp_urls(c.in), c.want) << c.in;
}

// Keys taken from the argument list are masked wherever they appear in later text, even outside a
// URL, as in "fname = ...". An argument list with no RTMP URL gives a mask that changes nothing.
TEST(StreamKeys, KeysFromTheArgumentsAreMaskedAnywhere) {
  StreamKeyMask mask({"-f", "flv", "rtmp://a.example.com/live2/abcd-efgh-ijkl"});
  const std::string m = kMasked;
  EXPECT_EQ(mask.apply("Proto = rtmp, path = /live2/abcd-efgh-ijkl, fname = abcd-efgh-ijkl"),
            "Proto = rtmp, path = /live2/" + m + ", fname = " + m);
  EXPECT_EQ(mask.apply("nothing secret here"), "nothing secret here");
  StreamKeyMask none({"-f", "null", "-"});
  EXPECT_EQ(none.apply("abcd-efgh-ijkl"), "abcd-efgh-ijkl");
}
