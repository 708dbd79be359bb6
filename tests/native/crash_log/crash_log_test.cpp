/*
 * Tests crash reporting at three levels: the exact text and escaping of report_json, the name and
 * extension helpers, and CrashFolder writing and taking reports. Each Folder test gets a random
 * root under the temp directory whose crash-reports folder does not exist yet, and TearDown
 * deletes that root. The Installed tests call install_crash_log only inside EXPECT_DEATH or
 * EXPECT_EXIT, so the hooks live only in the dying child process, and the parent then reads the
 * one report that child left.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "crash_log/crash_log.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace quorvel::crash_log;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("crash-log-" + std::to_string(rd()));
    dir = root / "data" / "crash-reports";
  }
  void TearDown() override { fs::remove_all(root); }
  // A missing folder sets ec and leaves the list empty; sorting keeps comparisons independent of
  // directory order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  CrashFolder folder(const std::string& version = "0.1.16") {
    CrashFolder f;
    EXPECT_TRUE(f.assign(dir, version));
    return f;
  }
  fs::path root, dir;
};

TEST(Report, IsCompactWithItsKeysInByteOrder) {
  // The info fields go message, file, line, column: 88 lands in frames[0].line and 17 in col, fn
  // is written as an empty string, and kind and type both read panic.
  std::string text = report_json(1700000000123, {"index out of range", "src/live/session.cpp", 88, 17}, "0.1.16");
  EXPECT_EQ(text,
            R"({"at":1700000000123,"frames":[{"col":17,"file":"src/live/session.cpp","fn":"","line":88}],)"
            R"("kind":"panic","message":"index out of range","type":"panic","version":"0.1.16"})");
}

TEST(Report, EscapesLikeStandardJson) {
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"", R"("")"},
      {R"(C:\Talks\a.mp4)", R"("C:\\Talks\\a.mp4")"},
      {"say \"hi\"\n\tthen\r\b\f", R"("say \"hi\"\n\tthen\r\b\f")"},
      {std::string("nul\x00 and \x1f", 10), R"("nul\u0000 and \u001f")"},
      {"\x7f and / stay", "\"\x7f and / stay\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string text = report_json(0, {c.message, "f", 1, 2}, "v");
    EXPECT_NE(text.find(",\"message\":" + c.written + ","), std::string::npos) << text;
    // Any text reads back and writes out unchanged through a standard JSON library.
    json parsed = json::parse(text);
    // nlohmann's default dump is compact with keys sorted bytewise, so this equality pins
    // report_json to that layout as well as to its escaping.
    EXPECT_EQ(parsed.dump(), text);
  }
}

TEST(Report, LongMessagesAreCutAtACharacterBoundary) {
  std::string message;
  while (message.size() < kMaxMessage + 10) message += "\xC3\xA9";  // é
  json parsed = json::parse(report_json(1, {message, std::string(5000, '\\'), 1, 1}, "v"));
  std::string kept = parsed["message"];
  EXPECT_LE(kept.size(), kMaxMessage);
  // Each é is two bytes, so an odd kept length would mean a character cut in half.
  EXPECT_EQ(kept.size() % 2, 0u);
  // operator[] on a missing key yields null, so this checks the file appears only inside frames.
  EXPECT_EQ(parsed["file"], nullptr);
  // Measured on the parsed string, so kMaxFile bounds the backslashes themselves, not their
  // doubled escaped form.
  EXPECT_EQ(parsed["frames"][0]["file"].get<std::string>().size(), kMaxFile);
}

TEST(Report, FileNamesAndTheJsonExtension) {
  EXPECT_EQ(report_name(1700000000123), "1700000000123-panic.json");
  struct Case {
    const char* name;
    bool json;
  } cases[] = {{"1700000000123-panic.json", true}, {"notes.json", true},  {"a.b.json", true}, {"..json", true},
               {".json", false},                   {"REPORT.JSON", false}, {"x.Json", false}, {"json", false},
               {"x.json.part", false},             {".1-2-3.part", false}, {"..", false},     {"x.json ", false}};
  // Only a lowercase .json suffix after at least one other character counts: ".json" alone fails,
  // "..json" passes, and a trailing space or .part ending fails.
  for (const auto& c : cases) EXPECT_EQ(has_json_extension(c.name), c.json) << c.name;
  // The result is filtered by that test and sorted by path, so the millisecond names come before
  // b.json.
  auto files = crash_report_files({"/f/b.json", "/f/1700000000200-panic.json", "/f/REPORT.JSON", "/f/1700000000100-panic.json", "/f/.x.part"});
  EXPECT_EQ(files, (std::vector<fs::path>{"/f/1700000000100-panic.json", "/f/1700000000200-panic.json", "/f/b.json"}));
}

TEST_F(Folder, WritesOneReportNamedByItsMillisecondAndCreatesTheFolder) {
  auto f = folder();
  ASSERT_TRUE(f.write({"boom", "src/x.cpp", 3, 4}, 1700000000123));
  EXPECT_EQ(names(), std::vector<std::string>{"1700000000123-panic.json"});
  EXPECT_EQ(read("1700000000123-panic.json"), report_json(1700000000123, {"boom", "src/x.cpp", 3, 4}, "0.1.16"));
}

// A taken name moves the report to the next millisecond: the second goes to ...124, which pushes
// the third, asked for at 124, to 125; take answers in name order.
TEST_F(Folder, ReportsOfTheSameMillisecondTakeTheNextFreeName) {
  auto f = folder();
  ASSERT_TRUE(f.write({"first", "", 0, 0}, 1700000000123));
  ASSERT_TRUE(f.write({"second", "", 0, 0}, 1700000000123));
  ASSERT_TRUE(f.write({"third", "", 0, 0}, 1700000000124));
  EXPECT_EQ(names(), (std::vector<std::string>{"1700000000123-panic.json", "1700000000124-panic.json", "1700000000125-panic.json"}));
  std::vector<std::string> messages;
  for (auto& text : f.take()) messages.push_back(json::parse(text)["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second", "third"}));
}

// All eight ask for the same millisecond at once, and each write must still succeed under its own
// name.
TEST_F(Folder, ThreadsFailingAtOnceEachKeepTheirReport) {
  auto f = folder();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&f, i] { EXPECT_TRUE(f.write({"thread " + std::to_string(i), "", 0, 0}, 1700000000500)); });
  for (auto& t : threads) t.join();
  auto taken = f.take();
  ASSERT_EQ(taken.size(), 8u);
  std::set<std::string> messages;
  for (auto& text : taken) messages.insert(json::parse(text)["message"].get<std::string>());
  EXPECT_EQ(messages.size(), 8u);
  EXPECT_TRUE(names().empty()) << "no temporary file is left behind";
}

// The directory sub.json and four .txt files count alongside four reports: nine entries, so one
// more write fits and the eleventh is refused.
TEST_F(Folder, TenEntriesOfAnyKindStopFurtherReports) {
  auto f = folder();
  fs::create_directories(dir / "sub.json");
  for (int i = 0; i < 4; ++i) std::ofstream(dir / ("other-" + std::to_string(i) + ".txt")) << "x";
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.write({"r", "", 0, 0}, 1700000000000 + i * 10));
  ASSERT_EQ(names().size(), 9u);
  EXPECT_TRUE(f.write({"tenth", "", 0, 0}, 1700000000900));
  EXPECT_FALSE(f.write({"eleventh", "", 0, 0}, 1700000000950));
  EXPECT_EQ(names().size(), 10u);
}

// Ten non-report files fill the limit, and take leaves them in place, so the folder stays full.
TEST_F(Folder, OtherFilesNeverMakeRoom) {
  auto f = folder();
  fs::create_directories(dir);
  for (int i = 0; i < 10; ++i) std::ofstream(dir / ("note-" + std::to_string(i) + ".txt")) << "x";
  EXPECT_FALSE(f.write({"r", "", 0, 0}, 1));
  EXPECT_TRUE(f.take().empty());
  EXPECT_FALSE(f.write({"r", "", 0, 0}, 2));
}

TEST_F(Folder, TakeAnswersOldestFirstOnceAndRemovesWhatItTook) {
  auto f = folder();
  EXPECT_TRUE(f.take().empty()) << "no folder yet";
  ASSERT_TRUE(f.write({"middle", "", 0, 0}, 1700000000200));
  ASSERT_TRUE(f.write({"newest", "", 0, 0}, 1700000000300));
  ASSERT_TRUE(f.write({"oldest", "", 0, 0}, 1700000000100));
  std::ofstream(dir / "notes.json") << "not json {";
  std::ofstream(dir / "REPORT.JSON") << "{}";
  std::ofstream(dir / "latin1.json") << "caf\xe9";
  std::ofstream(dir / ".1700000000400-1-2.part") << "{\"at\":17";
  fs::create_directories(dir / "folder.json");

  auto taken = f.take();
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(json::parse(taken[0])["message"], "oldest");
  EXPECT_EQ(json::parse(taken[1])["message"], "middle");
  EXPECT_EQ(json::parse(taken[2])["message"], "newest");
  // notes.json comes back as its raw text after the three reports, since digit names sort first;
  // take does not require valid JSON.
  EXPECT_EQ(taken[3], "not json {");
  EXPECT_EQ(names(), (std::vector<std::string>{".1700000000400-1-2.part", "REPORT.JSON", "folder.json"}))
      << "the unreadable latin1.json is removed too; a half-written report is never taken";
  EXPECT_TRUE(f.take().empty());
}

// A failed assign leaves the folder unassigned, and an unassigned folder refuses writes.
TEST_F(Folder, VersionsThatDontFitAreRefused) {
  CrashFolder f;
  EXPECT_FALSE(f.assign(dir, std::string(kMaxVersion + 1, '1')));
  EXPECT_FALSE(f.assign("", "1"));
  EXPECT_FALSE(f.assigned());
  EXPECT_FALSE(f.write({"r", "", 0, 0}, 1));
}

// The installed hooks, each in a child process that dies.
class Installed : public Folder {
 protected:
  json only_report() {
    auto files = names();
    EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    if (files.size() != 1) return json();
    EXPECT_TRUE(files[0].ends_with("-panic.json")) << files[0];
    return json::parse(read(files[0]));
  }
};

TEST_F(Installed, APanicWritesOneReportWithItsPlaceAndThenAborts) {
  // The regex requires the place as file:line:column, with the path as the source location gives
  // it, then the message on the next line.
  EXPECT_DEATH(
      {
        install_crash_log(dir, "9.9.9");
        panic("the queue lost its reader");
      },
      "panicked at tests/native/crash_log/crash_log_test.cpp:[0-9]+:[0-9]+:\nthe queue lost its reader");
  json r = only_report();
  EXPECT_EQ(r["message"], "the queue lost its reader");
  EXPECT_EQ(r["kind"], "panic");
  EXPECT_EQ(r["type"], "panic");
  EXPECT_EQ(r["version"], "9.9.9");
  EXPECT_EQ(r["frames"][0]["file"], "tests/native/crash_log/crash_log_test.cpp");
  EXPECT_GT(r["frames"][0]["line"].get<int>(), 0);
  EXPECT_EQ(r["frames"][0]["fn"], "");
  EXPECT_GT(r["at"].get<std::uint64_t>(), 1600000000000u);
}

TEST_F(Installed, AnUncaughtExceptionReportsItsText) {
  // The throw escapes a thread and ends the process; the report carries the exception's message,
  // and the empty regex accepts any output.
  EXPECT_DEATH(
      {
        install_crash_log(dir, "1.0.0");
        std::thread([] { throw std::runtime_error("settings file vanished"); }).join();
      },
      "");
  EXPECT_EQ(only_report()["message"], "settings file vanished");
}

TEST_F(Installed, APayloadThatIsNotTextLeavesTheMessageEmpty) {
  EXPECT_DEATH(
      {
        install_crash_log(dir, "1.0.0");
        std::thread([] { throw 42; }).join();
      },
      "");
  EXPECT_EQ(only_report()["message"], "");
}

// KilledBySignal checks that the hook does not swallow the fault: the child must still die of
// SIGSEGV after writing its report.
TEST_F(Installed, AFatalSignalIsReportedAndStillEndsTheProcessAsBefore) {
  EXPECT_EXIT(
      {
        install_crash_log(dir, "1.0.0");
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(only_report()["message"], "SIGSEGV: invalid memory reference");
}

// The earlier handler calls _exit(42), so a report together with exit code 42 shows the crash log
// ran first and the old handler still ran after it.
TEST_F(Installed, APreviousHandlerStillRuns) {
  EXPECT_EXIT(
      {
        struct sigaction old {};
        old.sa_handler = [](int) { _exit(42); };
        sigaction(SIGBUS, &old, nullptr);
        install_crash_log(dir, "1.0.0");
        raise(SIGBUS);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_EQ(only_report()["message"], "SIGBUS: bus error");
}

// The second call is ignored entirely: the report carries the first version and the other folder
// is never created.
TEST_F(Installed, OnlyTheFirstInstallCounts) {
  fs::path other = root / "other";
  EXPECT_DEATH(
      {
        install_crash_log(dir, "1.0.0");
        install_crash_log(other, "2.0.0");
        panic("x");
      },
      "");
  EXPECT_EQ(only_report()["version"], "1.0.0");
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Installed, NothingIsWrittenBeforeInstalling) {
  // Nothing is installed in this process or its death-test child, so panic still dies with its
  // message, but no folder appears and there is nothing to take.
  EXPECT_DEATH(panic("too early"), "too early");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(take_crash_reports().empty());
}

}  // namespace
