/*
 * Tests the file-system plugin's path rules in layers. First glob_match and wildcard_match run on
 * their own, then PathScope is built from patterns expanded with expand_path_vars, then the fs
 * plugin is driven through a TestApp as a page would call it. Handles returned by open are closed
 * through the resources plugin. Binary writes put their bytes in a raw body and the path or handle
 * in x-fs-* headers. Scope checks resolve symlinks and ".." against the real disk, so each fixture
 * builds its tree before checking and compares against canonical paths.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "fs_plugin.h"
#include "resources.h"
#include "scope.h"
#include "test_app.h"

using namespace webhost;
using namespace webhost::plugins;
namespace fsys = std::filesystem;

namespace {

// The cases fix the glob rules: "**" covers the folder itself and any depth below it, hidden names
// included. "*" and "?" stay within one segment and never match a leading dot, and a backslash
// makes "*" literal. A pattern with no wildcard matches only that exact path, and "/d/libraryx/a"
// fails because "**" only begins after a separator.
TEST(PathGlob, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/d/library/**", "/d/library/a/b.mp4", true},
      {"/d/library/**", "/d/library", true},
      {"/d/library/**", "/d/library/.hidden/x", true},
      {"/d/library/**", "/d/other/x", false},
      {"/d/library/**", "/d/libraryx/a", false},
      {"/d/library/*.mp4", "/d/library/a.mp4", true},
      {"/d/library/*.mp4", "/d/library/.a.mp4", false},
      {"/d/library/*.mp4", "/d/library/x/a.mp4", false},
      {"/d/library/**/.*", "/d/library/x/.take", true},
      {"/d/library/?", "/d/library/a", true},
      {"/d/library/?", "/d/library/.", false},
      {"/d/li\\*b/**", "/d/li*b/x", true},
      {"/d/li\\*b/**", "/d/lixb/x", false},
      {"/d/library", "/d/library/a", false},
  };
  for (auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
  EXPECT_TRUE(wildcard_match("https://*", "https://example.com/a?b"));
  EXPECT_FALSE(wildcard_match("https://*", "http://example.com"));
  EXPECT_TRUE(wildcard_match("ms-settings:*", "ms-settings:privacy-webcam"));
}

class ScopeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the root after the process id and the test name keeps tests apart, and remove_all
    // clears anything left by an earlier run with the same pid.
    root = fsys::temp_directory_path() / ("scope-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(root);
    fsys::create_directories(root / "data/library/Recordings");
    fsys::create_directories(root / "outside");
    std::ofstream(root / "outside/secret.txt") << "secret";
    std::ofstream(root / "data/library/Recordings/take.mp4") << "video";
    // Canonicalising only after the tree exists, as canonical requires, resolves any symlink in
    // the temp path, so expected paths built from root compare equal to the resolved paths that
    // check returns.
    root = fsys::canonical(root);
  }
  void TearDown() override { fsys::remove_all(root); }
  fsys::path root;
};

// Three links are planted first: a folder link and a file link pointing outside the scope, and a
// file link whose target stays inside. Only the last may pass, because check judges where a path
// really ends up, not how it is spelled.
TEST_F(ScopeFixture, EscapesAreRefused) {
  fsys::create_directory_symlink(root / "outside", root / "data/library/link");
  fsys::create_symlink(root / "outside/secret.txt", root / "data/library/secret-link.txt");
  fsys::create_symlink(root / "data/library/Recordings/take.mp4", root / "data/library/inner-link.mp4");
  // $APPDATA expands to root/data, so the two patterns admit the library folder itself and
  // everything under it.
  PathScope scope({expand_path_vars("$APPDATA/library", root / "data", root / "cache"),
                   expand_path_vars("$APPDATA/library/**", root / "data", root / "cache")});
  std::string lib = (root / "data/library").string();
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {lib + "/Recordings/take.mp4", true},
      {lib + "/Recordings/new/file.webm", true},  // not there yet
      {lib, true},
      {lib + "/../outside/secret.txt", false},
      {lib + "/Recordings/../../outside/secret.txt", false},
      {lib + "/../library/Recordings/take.mp4", true},
      {lib + "/missing/../../x", false},
      {lib + "/link/secret.txt", false},
      {lib + "/link", false},
      {lib + "/link/../Recordings/take.mp4", false},  // ".." after a link leaves from its target
      {lib + "/secret-link.txt", false},
      {lib + "/inner-link.mp4", true},
      {"relative/path", false},
      {"/etc/passwd", false},
  };
  for (auto& c : cases) {
    auto r = scope.check(c.path);
    // A refusal carries its reason in message(), and a success dereferences to the resolved path;
    // the stream prints whichever one exists.
    EXPECT_EQ(r.ok(), c.ok) << c.path << (r ? " → " + r->string() : " : " + r.message());
  }
  // The entry itself: a link inside the scope can be named (to remove it) without following it.
  EXPECT_TRUE(scope.check(lib + "/secret-link.txt", false).ok());
  // With following turned off, the returned path is the link's own path, so a caller removing the
  // link acts on the link and not on its target outside the scope.
  EXPECT_EQ(scope.check(lib + "/secret-link.txt", false)->string(), lib + "/secret-link.txt");
}

TEST_F(ScopeFixture, SingleFilesCanBeAllowedAtRunTime) {
  PathScope scope({expand_path_vars("$APPDATA/library/**", root / "data", root / "cache")});
  auto secret = root / "outside/secret.txt";
  EXPECT_FALSE(scope.check(secret).ok());
  // allow_file admits exactly one file at run time; the check after it shows a sibling in the same
  // folder stays refused.
  ASSERT_TRUE(scope.allow_file(secret).ok());
  EXPECT_TRUE(scope.check(secret).ok());
  EXPECT_FALSE(scope.check(root / "outside/other.txt").ok());
}

// The fs plugin through its command adapter.
class FsPlugin : public ::testing::Test {
 protected:
  // Handles returned by open are closed through the resources plugin, so it is added alongside fs.
  void SetUp() override {
    ASSERT_TRUE(app.add_plugin(resources()).ok());
    // The first list is the fs scope: the library folder, everything below it, and previews under
    // the cache folder. Anything else under the data folder, such as crash-reports below, stays
    // outside.
    ASSERT_TRUE(app.add_plugin(fs({{"$APPDATA/library", "$APPDATA/library/**", "$APPCACHE/previews/**"}, {}})).ok());
    // lib is built from the canonical data folder so the paths sent already match what the scope
    // resolves.
    lib = fsys::canonical(*app.data_dir()) / "library";
    fsys::create_directories(lib);
  }
  Reply call(const std::string& cmd, Json args) { return app.call("fs", cmd, std::move(args)); }
  // Binary writes carry their bytes as the raw body, with the target path and optional
  // already-encoded options in x-fs-* headers.
  Reply write_raw(const std::string& cmd, const std::string& path, Bytes data, const std::string& options = "") {
    std::map<std::string, std::string> h{{"x-fs-path", path}};
    if (!options.empty()) h["x-fs-options"] = options;
    return app.call_raw("fs", cmd, std::move(data), h);
  }
  std::string p(const std::string& rel) { return (lib / rel).string(); }

  webhost::testing::TestApp app;
  fsys::path lib;
};

TEST_F(FsPlugin, WholeFilesAndFolders) {
  // mkdir answers null on success, and recursive creates both missing levels.
  EXPECT_EQ(call("mkdir", {{"path", p("Recordings/Video")}, {"options", {{"recursive", true}}}}).json, nullptr);
  // The values 250 and 255 check that bytes above 127 survive the raw round trip unchanged.
  Bytes data = {0, 1, 2, 250, 255};
  ASSERT_FALSE(write_raw("write_file", p("Recordings/Video/a.bin"), data).is_error());
  Reply r = call("read_file", {{"path", p("Recordings/Video/a.bin")}});
  ASSERT_EQ(r.kind, Reply::Kind::Bytes);
  EXPECT_EQ(r.bytes, data);

  // The x-fs-options header turns this write into an append: the single byte 9 lands after the
  // five already written, giving the six bytes read back next and the size 6 that stat reports.
  ASSERT_FALSE(write_raw("write_file", p("Recordings/Video/a.bin"), {9}, "%7B%22append%22%3Atrue%7D").is_error());
  EXPECT_EQ(call("read_file", {{"path", p("Recordings/Video/a.bin")}}).bytes, (Bytes{0, 1, 2, 250, 255, 9}));

  // The accented text checks that the text commands keep UTF-8 bytes as they are; the text comes
  // back as bytes, not as JSON.
  ASSERT_FALSE(call("write_text_file", {{"path", p("Scripts.txt")}, {"data", "héllo"}}).is_error());
  r = call("read_text_file", {{"path", p("Scripts.txt")}});
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "héllo");

  EXPECT_EQ(call("exists", {{"path", p("Scripts.txt")}}).json, true);
  EXPECT_EQ(call("exists", {{"path", p("nope.txt")}}).json, false);
  Json st = call("stat", {{"path", p("Recordings/Video/a.bin")}}).json;
  EXPECT_EQ(st["size"], 6);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_TRUE(st["mtime"].is_number());

  ASSERT_FALSE(call("copy_file", {{"fromPath", p("Scripts.txt")}, {"toPath", p("copy.txt")}}).is_error());
  ASSERT_FALSE(call("rename", {{"oldPath", p("copy.txt")}, {"newPath", p("Recordings/moved.txt")}}).is_error());
  // read_dir order is not relied on, so names are sorted before comparing; moved.txt shows rename
  // also moves a file across folders.
  Json list = call("read_dir", {{"path", p("Recordings")}}).json;
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Video", "moved.txt"}));

  // Without recursive, remove refuses a folder that still has entries.
  EXPECT_TRUE(call("remove", {{"path", p("Recordings")}}).is_error());  // not empty
  EXPECT_FALSE(call("remove", {{"path", p("Recordings")}, {"options", {{"recursive", true}}}}).is_error());
  EXPECT_FALSE(fsys::exists(lib / "Recordings"));
}

TEST_F(FsPlugin, HandlesReadAndWriteSlicesAndShortReads) {
  // The open reply is a numeric handle; write, create and truncate either make an empty file or
  // empty an old one.
  Reply r = call("open", {{"path", p("big.bin")}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_FALSE(r.is_error()) << r.json;
  std::uint32_t w = r.json;
  // Four 1000-byte slices filled with 0, 1, 2 and 3 make byte values reveal offsets: the byte at
  // offset n holds n / 1000.
  for (int slice = 0; slice < 4; ++slice) {
    Bytes data(1000, std::uint8_t(slice));
    // A raw write names its handle in x-fs-rid and answers the number of bytes written.
    Reply wr = app.call_raw("fs", "write", data, {{"x-fs-rid", std::to_string(w)}});
    ASSERT_EQ(wr.json, 1000) << wr.json;
  }
  ASSERT_FALSE(app.call("resources", "close", {{"rid", w}}).is_error());
  // Closing a second time fails, showing the handle is gone after the first close.
  EXPECT_TRUE(app.call("resources", "close", {{"rid", w}}).is_error());
  EXPECT_EQ(fsys::file_size(lib / "big.bin"), 4000u);

  std::uint32_t rd = call("open", {{"path", p("big.bin")}, {"options", {{"read", true}}}}).json;
  // whence 0 counts from the start. Offset 1500 lies in slice 1, so the 1000 bytes read cover
  // offsets 1500 to 2499: index 499 (offset 1999) is still 1 and index 500 (offset 2000) is 2.
  EXPECT_EQ(call("seek", {{"rid", rd}, {"offset", 1500}, {"whence", 0}}).json, 1500);
  Reply slice = call("read", {{"rid", rd}, {"len", 1000}});
  ASSERT_EQ(slice.bytes.size(), 1000u);
  EXPECT_EQ(slice.bytes[0], 1);
  EXPECT_EQ(slice.bytes[499], 1);
  EXPECT_EQ(slice.bytes[500], 2);
  // whence 2 counts from the end: 4000 − 100 = 3900, so the next read of 1000 returns only the 100
  // bytes left.
  EXPECT_EQ(call("seek", {{"rid", rd}, {"offset", -100}, {"whence", 2}}).json, 3900);
  slice = call("read", {{"rid", rd}, {"len", 1000}});
  EXPECT_EQ(slice.bytes.size(), 100u);  // only what was there
  // At end of file a read returns zero bytes rather than an error.
  EXPECT_EQ(call("read", {{"rid", rd}, {"len", 1000}}).bytes.size(), 0u);
  // A length of 2^40 is refused outright instead of being attempted.
  EXPECT_TRUE(call("read", {{"rid", rd}, {"len", std::uint64_t(1) << 40}}).is_error());
  ASSERT_FALSE(app.call("resources", "close", {{"rid", rd}}).is_error());
  // Once the handle is closed, read refuses it as well.
  EXPECT_TRUE(call("read", {{"rid", rd}, {"len", 10}}).is_error());
}

TEST_F(FsPlugin, EveryCommandRefusesPathsOutsideItsScope) {
  // crash-reports sits beside the library in the data folder, so it is outside the scope even
  // though it shares a parent with allowed paths.
  auto outside = fsys::canonical(*app.data_dir()) / "crash-reports";
  fsys::create_directories(outside);
  std::ofstream(outside / "r.json") << "{}";
  // The escape is spelled from inside the library, so a prefix test on the raw string would pass
  // it; the refusal has to come from resolving "..".
  std::string escape = p("../crash-reports/r.json");
  Json by_path = {{"path", escape}};
  for (auto* cmd : {"exists", "read_dir", "read_file", "read_text_file", "stat", "remove", "open"}) {
    Reply r = call(cmd, by_path);
    ASSERT_TRUE(r.is_error()) << cmd;
    EXPECT_NE(r.json.get<std::string>().find("isn't allowed"), std::string::npos) << cmd << ": " << r.json;
  }
  EXPECT_TRUE(call("mkdir", {{"path", p("../evil")}}).is_error());
  EXPECT_TRUE(write_raw("write_file", escape, {1}).is_error());
  EXPECT_TRUE(call("write_text_file", {{"path", escape}, {"data", "x"}}).is_error());
  EXPECT_TRUE(call("copy_file", {{"fromPath", escape}, {"toPath", p("x.json")}}).is_error());
  EXPECT_TRUE(call("copy_file", {{"fromPath", p("x.json")}, {"toPath", escape}}).is_error());
  EXPECT_TRUE(call("rename", {{"oldPath", escape}, {"newPath", p("x.json")}}).is_error());
  // The size is still the two bytes of "{}", so none of the refused writes reached the file.
  EXPECT_EQ(fsys::file_size(outside / "r.json"), 2u);
  EXPECT_FALSE(fsys::exists(fsys::canonical(*app.data_dir()) / "evil"));

  // Cache folders named in the scope pass; others don't.
  auto cache = fsys::canonical(*app.cache_dir());
  EXPECT_FALSE(call("mkdir", {{"path", (cache / "previews/x").string()}, {"options", {{"recursive", true}}}}).is_error());
  // The cache folder itself is outside the scope; only previews and what lies below it are
  // admitted.
  EXPECT_TRUE(call("mkdir", {{"path", (cache / "other").string()}}).is_error());

  // Files opened with the app join the scope one by one.
  EXPECT_TRUE(call("read_file", {{"path", (outside / "r.json").string()}}).is_error());
  // FsScope::of reaches the scope the running plugin checks against, so a file allowed here is
  // admitted by the very next command.
  ASSERT_TRUE(FsScope::of(app)->scope.allow_file(outside / "r.json").ok());
  EXPECT_FALSE(call("read_file", {{"path", (outside / "r.json").string()}}).is_error());
}

// The admits callback lets main call anything and every other window anything but plugin:fs|read.
// Calls made by handle therefore go through the same per-window admission as calls made by path.
TEST(FsHandles, EveryCallIsAdmittedByItsWindowLikeAnyCommand) {
  auto config = std::make_shared<Config>();
  config->capabilities.admits = [](const std::string& window, const std::string& command) {
    return window == "main" || command != "plugin:fs|read";  // the prompter may write, not read
  };
  webhost::testing::TestApp app(config);
  ASSERT_TRUE(app.add_plugin(fs({{"$APPDATA/**"}, {}})).ok());
  std::string path = (fsys::canonical(*app.data_dir()) / "slices.bin").string();
  Json opts = {{"write", true}, {"read", true}, {"create", true}};
  // Both windows open the same file with read and write, so any refusal below comes from
  // admission, not from the open options.
  std::uint32_t main_rid = app.call("fs", "open", {{"path", path}, {"options", opts}}, "main").json;
  std::uint32_t prompter_rid = app.call("fs", "open", {{"path", path}, {"options", opts}}, "prompter").json;
  auto rid = [](std::uint32_t r) { return std::map<std::string, std::string>{{"x-fs-rid", std::to_string(r)}}; };
  EXPECT_EQ(app.call_raw("fs", "write", {1, 2, 3}, rid(main_rid), "main").json, 3);
  EXPECT_EQ(app.call("fs", "seek", {{"rid", main_rid}, {"offset", 0}, {"whence", 0}}).json, 0);
  Reply read = app.call("fs", "read", {{"rid", main_rid}, {"len", 10}}, "main");
  EXPECT_EQ(read.bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(app.call_raw("fs", "write", {9}, rid(prompter_rid), "prompter").json, 1);
  Reply refused = app.call("fs", "read", {{"rid", prompter_rid}, {"len", 10}}, "prompter");
  EXPECT_EQ(refused.json, "Command plugin:fs|read not allowed by ACL");
  // Handle 999 was never issued, so even main gets an error.
  EXPECT_TRUE(app.call("fs", "read", {{"rid", 999}, {"len", 1}}, "main").is_error());
}

TEST_F(FsPlugin, BadArgumentsNameTheKey) {
  // Errors name the missing key in backticks so the caller can see which argument was wrong.
  Reply r = call("read_file", {{"nope", 1}});
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.json.get<std::string>().find("`path`"), std::string::npos);
  r = app.call_raw("fs", "write_file", {1}, {});
  EXPECT_NE(r.json.get<std::string>().find("x-fs-path"), std::string::npos);
  // A JSON call that carries its data as a string is refused; write_file takes its bytes only as a
  // raw body.
  r = call("write_file", {{"path", p("a")}, {"data", "AAEC"}});  // no base64 road
  EXPECT_TRUE(r.is_error());
  // A handle string must be plain decimal digits within uint32 range. Letters, the empty string, a
  // sign, a leading space and values past the range all fail; 4294967296 is 2^32, one more than
  // the largest uint32.
  for (const char* rid : {"12abc", "", "-1", "99999999999999999999", " 1", "4294967296"}) {
    r = app.call_raw("fs", "write", {1}, {{"x-fs-rid", rid}});
    EXPECT_TRUE(r.is_error()) << rid;
  }
}

}  // namespace
