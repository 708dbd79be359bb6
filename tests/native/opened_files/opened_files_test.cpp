/*
 * Tests how launch arguments become opened media files. accept_opened_file_arg decodes file URLs
 * or resolves paths against the launch's working folder, keeping only existing non-folder files
 * with an accepted extension. opened_file_args skips the leading arguments, and OpenedFiles
 * buffers paths between threads. Through the plugin on a headless host, on_second_instance queues
 * files, adds each to the file-system scope and emits one opened-files event, or hands a lone link
 * to the deep-link plugin. Samples gives each test a fresh throwaway folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "opened_files/opened_files.h"
#include "opened_files/plugin.h"
#include "deep_link.h"
#include "scope.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;
using quorvel::opened_files::accept_opened_file_arg;
using quorvel::opened_files::file_url_path;
using webhost::Json;

// A folder of sample files: "Intro Take.MP4", "TALK.MOV", "notes.txt", ".mp4", a folder
// "clip.mp4", a link to a file and a broken link.
class Samples : public ::testing::Test {
 protected:
  // The random suffix keeps repeated or parallel runs from sharing a folder.
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("opened-files-" + std::to_string(rd()));
    fs::create_directories(root / "t" / "clip.mp4");
    fs::create_directories(root / "t" / "sub");
    for (const char* name : {"Intro Take.MP4", "TALK.MOV", "notes.txt", ".mp4", "archive.tar.webm", "clip.", "sub/song.opus"})
      std::ofstream(root / "t" / name) << "x";
    // link.mov points at a real file and is accepted under its own name; broken.mov points at
    // nothing and is refused.
    fs::create_symlink(root / "t" / "TALK.MOV", root / "t" / "link.mov");
    fs::create_symlink(root / "t" / "gone.mov", root / "t" / "broken.mov");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path t() const { return root / "t"; }
  // Builds a file URL with an empty host; callers percent-encode the rest themselves.
  std::string url(const std::string& rest) const { return "file://" + t().string() + "/" + rest; }
  fs::path root;
};

// Accepted results are the working folder joined with the argument, with ".." applied but links
// and case left as they are. Query and fragment are dropped and localhost is the only host
// allowed. An encoded slash or NUL, a trailing slash and a name that is only an extension are
// refused, and only the last extension counts.
TEST_F(Samples, FilterAcceptsMediaFilesAndRefusesTheRest) {
  struct Case {
    std::string arg;
    std::optional<fs::path> accepted;
  } cases[] = {
      {url("Intro%20Take.MP4"), t() / "Intro Take.MP4"},
      {"file://localhost" + t().string() + "/Intro%20Take.MP4", t() / "Intro Take.MP4"},
      {url("sub/../Intro%20Take.MP4"), t() / "Intro Take.MP4"},
      {url("Intro%20Take.MP4?x=1#frag"), t() / "Intro Take.MP4"},
      {(t() / "TALK.MOV").string(), t() / "TALK.MOV"},
      {"TALK.MOV", t() / "TALK.MOV"},
      {"sub/song.opus", t() / "sub/song.opus"},
      {"archive.tar.webm", t() / "archive.tar.webm"},
      {"link.mov", t() / "link.mov"},
      {"clip.mp4", std::nullopt},  // a folder
      {".mp4", std::nullopt},
      {"notes.txt", std::nullopt},
      {"talk.mov", std::nullopt},  // missing
      {"broken.mov", std::nullopt},
      {"clip.", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {url("Intro%20Take.MP4/"), std::nullopt},
      {"file://otherhost" + t().string() + "/Intro%20Take.MP4", std::nullopt},
      {url("Intro%2FTake.MP4"), std::nullopt},
      {url("Intro%00Take.MP4"), std::nullopt},
      // Only the exact lower-case prefix makes a URL; in capitals it is a path that doesn't exist.
      {"FILE://" + t().string() + "/TALK.MOV", std::nullopt},
      {"file:" + t().string() + "/TALK.MOV", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_opened_file_arg(c.arg, t()), c.accepted) << c.arg;
}

// Relative names need an absolute working folder; with an empty or relative one the same name is
// refused.
TEST_F(Samples, ARelativePathNeedsTheLaunchesWorkingFolder) {
  EXPECT_EQ(accept_opened_file_arg("TALK.MOV", {}), std::nullopt);
  EXPECT_EQ(accept_opened_file_arg("TALK.MOV", "t"), std::nullopt);
  EXPECT_EQ(accept_opened_file_arg("t/TALK.MOV", root), t() / "TALK.MOV");
}

// Skipping from index 1 drops the first argument even though it names a valid file; notes.txt is
// filtered out and the order of the rest is kept.
TEST_F(Samples, TheFirstArgumentIsNeverAFile) {
  std::vector<std::string> args{(t() / "TALK.MOV").string(), "notes.txt", url("Intro%20Take.MP4"), "TALK.MOV"};
  auto accepted = quorvel::opened_files::opened_file_args(args, 1, t());
  EXPECT_EQ(accepted, (std::vector<fs::path>{t() / "Intro Take.MP4", t() / "TALK.MOV"}));
}

// file_url_path decodes percent escapes, including encoded dots, then applies dot segments without
// rising above root and turns backslashes into slashes. A lone % is kept, the host must be empty
// or localhost in any case, and only the file scheme is read.
TEST(FileUrl, DecodesToALocalPath) {
  struct Case {
    const char* url;
    std::optional<fs::path> path;
  } cases[] = {
      {"file:///tmp/t/Intro%20Take.MP4", "/tmp/t/Intro Take.MP4"},
      {"file://LOCALHOST/tmp/a.mp4", "/tmp/a.mp4"},
      {"file:///tmp/%2e%2E/a.mp4", "/a.mp4"},
      {"file:///tmp/./a.mp4", "/tmp/a.mp4"},
      {"file:///../../a.mp4", "/a.mp4"},
      {"file:///tmp\\a.mp4", "/tmp/a.mp4"},
      {"file:///tmp/100%.mp4", "/tmp/100%.mp4"},
      {"file:///tmp/%C3%BC.mp4", "/tmp/\xC3\xBC.mp4"},
      {"file://", "/"},
      {"file://server/share/a.mp4", std::nullopt},
      {"file://bad host/a.mp4", std::nullopt},
      {"http://localhost/a.mp4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

// Matching ignores case but not surrounding spaces, and the table has exactly 21 entries, so
// adding a kind means updating this count.
TEST(Extensions, AreTheTwentyOneMediaKindsInAnyCase) {
  EXPECT_EQ(std::size(quorvel::opened_files::kAcceptedExtensions), 21u);
  for (const char* e : {"mp4", "MOV", "m4v", "MkV", "webm", "mp3", "m4a", "wav", "aac", "ogg", "oga", "opus", "png", "jpg",
                        "JPEG", "gif", "webp", "avif", "tif", "tiff", "bmp"})
    EXPECT_TRUE(quorvel::opened_files::accepted_extension(e)) << e;
  for (const char* e : {"txt", "", "mp4 ", "heic", "m4", "mpeg4"}) EXPECT_FALSE(quorvel::opened_files::accepted_extension(e)) << e;
}

// The pusher adds names three at a time while this thread keeps taking. Every take must hold whole
// triples, and once all 6000 names have come out, the "a" entries must be in push order. So a push
// is seen whole or not at all, and nothing is lost or reordered.
TEST(OpenedFilesList, ATakeSeesAllOrNoneOfEachPush) {
  quorvel::opened_files::OpenedFiles list;
  constexpr int kPushes = 2000;
  std::thread pusher([&] {
    for (int i = 0; i < kPushes; ++i)
      list.push({std::to_string(i) + "a", std::to_string(i) + "b", std::to_string(i) + "c"});
  });
  std::vector<std::string> all;
  while (all.size() < 3 * kPushes) {
    auto taken = list.take();
    ASSERT_EQ(taken.size() % 3, 0u);
    all.insert(all.end(), taken.begin(), taken.end());
  }
  pusher.join();
  for (int i = 0; i < kPushes; ++i) ASSERT_EQ(all[3 * i], std::to_string(i) + "a");
  EXPECT_TRUE(list.take().empty());
}

// The plugin over the headless host.
class Plugin : public Samples {
 protected:
  // The deep-link plugin is configured for the quorvel scheme so that on_second_instance has
  // somewhere to pass lone quorvel links.
  void SetUp() override {
    Samples::SetUp();
    auto config = std::make_shared<webhost::Config>();
    config->identifier = "org.example.opened";
    config->plugins = {{"deep-link", {{"desktop", {{"schemes", {"quorvel"}}}}}}};
    app = std::make_unique<webhost::testing::TestApp>(config);
    ASSERT_TRUE(app->add_plugin(webhost::plugins::deep_link()));
    ASSERT_TRUE(app->add_plugin(quorvel::opened_files::opened_files_plugin()));
  }
  // The app is destroyed before the sample folder is removed.
  void TearDown() override {
    app.reset();
    Samples::TearDown();
  }
  std::vector<webhost::testing::RecordedEvent> events(const std::string& name) {
    std::vector<webhost::testing::RecordedEvent> out;
    for (auto& e : app->events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // take_opened_files empties the queue and returns it as a JSON array of absolute path strings.
  Json take() { return quorvel::opened_files::take_opened_files(*app); }
  std::unique_ptr<webhost::testing::TestApp> app;
};

// Several files from one launch produce a single event with a null payload and no target; the
// files themselves come only through take, which leaves the queue empty.
TEST_F(Plugin, SecondLaunchFilesArriveAbsoluteWithANullEvent) {
  EXPECT_EQ(take(), Json::array()) << "the test runner's own arguments are no media files";
  quorvel::opened_files::on_second_instance(*app, {"/usr/bin/quorvel", "TALK.MOV", "notes.txt", url("Intro%20Take.MP4")},
                                            t().string());
  auto opened = events("opened-files");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].payload.is_null());
  EXPECT_TRUE(opened[0].target.empty()) << "every page hears it";
  EXPECT_EQ(take(), (Json{(t() / "TALK.MOV").string(), (t() / "Intro Take.MP4").string()}));
  EXPECT_EQ(take(), Json::array());
  EXPECT_TRUE(events("deep-link://new-url").empty());
}

// Each accepted file is added to the scope on its own, not its folder.
TEST_F(Plugin, EachFileJoinsTheFileSystemScope) {
  auto scope = std::make_shared<webhost::plugins::FsScope>();
  app->manage(scope);
  EXPECT_FALSE(scope->scope.check(t() / "TALK.MOV").ok());
  quorvel::opened_files::on_second_instance(*app, {"q", "TALK.MOV"}, t().string());
  EXPECT_TRUE(scope->scope.check(t() / "TALK.MOV").ok());
  EXPECT_FALSE(scope->scope.check(t() / "Intro Take.MP4").ok()) << "only that file";
  EXPECT_EQ(take(), (Json{(t() / "TALK.MOV").string()}));
}

// There is no de-duplication: each launch queues its file again.
TEST_F(Plugin, TheSameFileTwiceIsKeptTwice) {
  quorvel::opened_files::on_second_instance(*app, {"q", "TALK.MOV"}, t().string());
  quorvel::opened_files::on_second_instance(*app, {"q", "TALK.MOV"}, t().string());
  EXPECT_EQ(take(), (Json{(t() / "TALK.MOV").string(), (t() / "TALK.MOV").string()}));
}

TEST_F(Plugin, ALinkAloneIsHandedOverAndAddsNoFiles) {
  quorvel::opened_files::on_second_instance(*app, {"q", "QUORVEL://j/abcdefghijklmnop?cloud=https://x.example"}, "/");
  auto links = events("deep-link://new-url");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].payload, (Json{"quorvel://j/abcdefghijklmnop?cloud=https://x.example"}));
  EXPECT_EQ(webhost::plugins::DeepLinks::of(*app)->current(), links[0].payload.get<std::vector<std::string>>());
  EXPECT_TRUE(events("opened-files").empty());
}

// When a file comes with it, the link is dropped and only the file goes through.
TEST_F(Plugin, ALinkWithAFileIsNotHandedOverButTheFileIsAdded) {
  quorvel::opened_files::on_second_instance(*app, {"q", "quorvel://j/abcdefghijklmnop", "TALK.MOV"}, t().string());
  EXPECT_TRUE(events("deep-link://new-url").empty());
  EXPECT_EQ(events("opened-files").size(), 1u);
  EXPECT_EQ(take(), (Json{(t() / "TALK.MOV").string()}));
}

// Other schemes, a scheme that only begins with quorvel, a link in the program-name slot, no
// arguments at all, and only unaccepted files all leave the event record empty.
TEST_F(Plugin, OtherSchemesAndNothingAtAllSendNoEvent) {
  quorvel::opened_files::on_second_instance(*app, {"q", "https://example.com/j/abc"}, "/");
  quorvel::opened_files::on_second_instance(*app, {"q", "quorvelx://j/abc"}, "/");
  quorvel::opened_files::on_second_instance(*app, {"quorvel://j/abc"}, "/");
  quorvel::opened_files::on_second_instance(*app, {"q"}, "/");
  quorvel::opened_files::on_second_instance(*app, {"q", "notes.txt"}, t().string());
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
