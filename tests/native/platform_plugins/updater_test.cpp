/*
 * Tests the updater plugin end to end against a local HTTPS server. Keys and signatures are made
 * at setup, and a manifest in latest.json points at a file and its signature. A TestApp at version
 * 0.1.16 then runs check, download and install as a page would. check hands back a handle,
 * download streams progress events on a channel and returns a second handle, and install takes
 * both. The installed file is the one named by the APPIMAGE environment variable, so each test
 * reads it back to see whether it changed.
 */
#include "../support/signed_files.h"
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "minisign.h"
#include "resources.h"
#include "test_app.h"
#include "updater.h"

using namespace webhost;
using namespace webhost::plugins;
namespace fsys = std::filesystem;

namespace {

using test_support::b64;
using test_support::slurp;



// compare_versions compares numerically, so 0.1.9 is below 0.1.16. A leading "v" is accepted, a
// pre-release sorts below its release and "+build" metadata is ignored. A string without exactly
// three numeric parts gives an empty result instead of an order.
TEST(Versions, Compare) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"0.1.17", "0.1.16", 1}, {"0.1.16", "0.1.16", 0}, {"0.1.9", "0.1.16", -1}, {"v1.0.0", "0.9.9", 1},
               {"1.0.0-beta.1", "1.0.0", -1}, {"1.0.0", "1.0.0-rc.1", 1}, {"1.0.0+build", "1.0.0", 0}};
  for (auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  for (auto* bad : {"1.0", "1.x.0", "", "1.0.0.0"}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

// Keys made at test time with minisign, files served by a local HTTPS server.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.make(fsys::temp_directory_path() / ("updater-" + std::to_string(::getpid()))));
    dir = files.dir;
    // The 200000 filler bytes give the download real size, so the summed chunk lengths are a
    // meaningful check.
    update = "#!/bin/sh\necho new version\n" + std::string(200000, 'x');
    std::ofstream(dir / "www/app.AppImage", std::ios::binary) << update;
    // The tampered copy differs only in its last byte, so the signature check has to cover the
    // whole file.
    std::ofstream(dir / "www/tampered.AppImage", std::ios::binary) << update.substr(0, update.size() - 1) + "y";
    // Three signatures of the real file: the default one, one in the legacy format, and one made
    // with another key, all carrying the same trusted comment.
    ASSERT_TRUE(files.sign(dir / "www/app.AppImage", "Quorvel 0.1.17"));
    ASSERT_TRUE(files.sign(dir / "www/app.AppImage", "Quorvel 0.1.17", "key", dir / "legacy.minisig", true));
    ASSERT_TRUE(files.sign(dir / "www/app.AppImage", "Quorvel 0.1.17", "other", dir / "other.minisig"));
    ASSERT_TRUE(files.serve());
    base = files.base;
    installed = dir / "Quorvel.AppImage";
    // APPIMAGE names the file the update replaces; it starts with known content so a refused
    // install can be detected.
    std::ofstream(installed) << "old version";
    ::setenv("APPIMAGE", installed.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("APPIMAGE"); }
  void manifest(const std::string& file, const std::string& signature, const std::string& version = "0.1.17") {
    // The signature field holds the base64 of the whole signature file's text, and the URL points
    // at the served copy named by file.
    Json m = {{"version", version}, {"notes", "Fixes."}, {"pub_date", "2025-05-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", base + file}, {"signature", b64(signature)}}}}}};
    std::ofstream(dir / "www/latest.json") << m.dump();
  }
  std::unique_ptr<webhost::testing::TestApp> make_app() {
    auto config = std::make_shared<Config>();
    // The app reports 0.1.16, one below the manifest's default version, so check finds an update.
    config->version = "0.1.16";
    auto app = std::make_unique<webhost::testing::TestApp>(config);
    // caFile makes the client trust the local server's certificate.
    Json settings = {{"pubkey", files.public_key_b64()}, {"endpoints", {base + "latest.json"}},
                     {"caFile", (dir / "tls.crt").string()}};
    // check and download answer with handles, so the resources plugin is added as well.
    EXPECT_TRUE(app->add_plugin(resources()).ok());
    EXPECT_TRUE(app->add_plugin(updater(settings)).ok());
    return app;
  }
  // check, download, install as the page does; the install's reply.
  Reply update_through(webhost::testing::TestApp& app, int channel) {
    Reply found = app.call("updater", "check", Json::object());
    EXPECT_FALSE(found.is_error()) << found.json;
    // A null answer means there is no update and nothing to download; an error is returned as it
    // is.
    if (found.is_error() || found.json.is_null()) return found;
    EXPECT_EQ(found.json["version"], "0.1.17");
    EXPECT_EQ(found.json["currentVersion"], "0.1.16");
    Reply bytes = app.call("updater", "download",
                           {{"rid", found.json["rid"]}, {"onEvent", webhost::testing::TestApp::channel_arg(channel)}});
    EXPECT_FALSE(bytes.is_error()) << bytes.json;
    // install needs both the update handle from check and the bytes handle from download.
    return app.call("updater", "install", {{"updateRid", found.json["rid"]}, {"bytesRid", bytes.json}});
  }
  test_support::SignedFiles files;
  fsys::path dir, installed;
  std::string update, base;
};

TEST_F(Updater, ACorrectlySignedUpdateIsInstalled) {
  manifest("app.AppImage", slurp(dir / "www/app.AppImage.minisig"));
  auto app = make_app();
  Reply r = update_through(*app, 1);
  ASSERT_FALSE(r.is_error()) << r.json;
  EXPECT_EQ(slurp(installed), update);
  // After replacement the installed file must be executable by its owner.
  EXPECT_TRUE((fsys::status(installed).permissions() & fsys::perms::owner_exec) != fsys::perms::none);
  auto messages = app->channel_messages(1);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["event"], "Started");
  EXPECT_EQ(messages.back()["event"], "Finished");
  // Summing chunkLength over the Progress events must give exactly the file's size, so every byte
  // was reported exactly once.
  std::size_t received = 0;
  for (auto& m : messages)
    if (m["event"] == "Progress") received += m["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(received, update.size());
}

TEST_F(Updater, LegacySignaturesAreAccepted) {
  // The legacy-format signature passes the same full flow.
  manifest("app.AppImage", slurp(dir / "legacy.minisig"));
  auto app = make_app();
  Reply r = update_through(*app, 1);
  ASSERT_FALSE(r.is_error()) << r.json;
  EXPECT_EQ(slurp(installed), update);
}

TEST_F(Updater, ABadSignatureInstallsNothing) {
  struct Case {
    const char* name;
    std::string file, signature;
  } cases[] = {
      {"tampered file", "tampered.AppImage", slurp(dir / "www/app.AppImage.minisig")},
      {"another key", "app.AppImage", slurp(dir / "other.minisig")},
      {"garbage", "app.AppImage", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"},
  };
  for (auto& c : cases) {
    manifest(c.file, c.signature);
    auto app = make_app();
    Reply r = update_through(*app, 1);
    ASSERT_TRUE(r.is_error()) << c.name;
    EXPECT_NE(r.json.get<std::string>().find("Nothing was installed"), std::string::npos) << c.name << ": " << r.json;
    EXPECT_EQ(slurp(installed), "old version") << c.name;
    // A refusal leaves no partial download file beside the installed one.
    EXPECT_FALSE(fsys::exists(dir / "Quorvel.AppImage.part"));
  }
  // The trusted comment is covered by the signature too.
  std::string sig = slurp(dir / "www/app.AppImage.minisig");
  auto at = sig.find("Quorvel 0.1.17");
  ASSERT_NE(at, std::string::npos);
  // Replacing seven characters with seven changes one letter of the trusted comment, which keeps
  // the signature's layout but breaks its check.
  sig.replace(at, 7, "Quorvex");
  manifest("app.AppImage", sig);
  auto app = make_app();
  EXPECT_TRUE(update_through(*app, 1).is_error());
  EXPECT_EQ(slurp(installed), "old version");
}

TEST_F(Updater, NoNewerVersionAnswersNull) {
  // With the manifest at the app's own version, check answers null instead of an update.
  manifest("app.AppImage", slurp(dir / "www/app.AppImage.minisig"), "0.1.16");
  auto app = make_app();
  EXPECT_EQ(app->call("updater", "check", Json::object()).json, nullptr);
}

TEST(UpdaterSettings, KeyAndAddressesAreChecked) {
  // The key's shape is checked when the settings are read, before any request is made.
  EXPECT_FALSE(UpdaterSettings::from_json({{"pubkey", "nonsense"}, {"endpoints", {"https://x/latest.json"}}}).ok());
  // A valid key shape, but a plain-http address.
  std::string key = "RWQ" + std::string(53, 'A');
  // Endpoints must use https, so a plain http address fails the settings.
  auto s = UpdaterSettings::from_json({{"pubkey", key}, {"endpoints", {"http://x/latest.json"}}});
  EXPECT_FALSE(s.ok());
}

}  // namespace
