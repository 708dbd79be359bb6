// Updates through the page in the real app: a correctly signed package becomes "ready"; one
// whose signature doesn't match ends in the notice's failure text and nothing is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_driver.h"
#include "signed_files.h"

namespace fs = std::filesystem;
using e2e::HostProcess;
using e2e::Json;
using namespace std::chrono_literals;
using test_support::b64;
using test_support::slurp;

namespace {

// An eval body that returns the notice's text with runs of whitespace collapsed to one space, or
// an empty string when no notice exists.
const char* kNotice = "return document.querySelector('.update-notice')?.textContent?.replace(/\\s+/g, ' ').trim() ?? '';";

class UpdatesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null && command -v openssl >/dev/null") != 0)
      GTEST_SKIP() << "minisign and openssl are needed";
    // root is named by the test process id and cleared first, so nothing left from an earlier run
    // with the same pid stays.
    root = fs::temp_directory_path() / ("updates-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ASSERT_TRUE(files.make(root / "server"));
    package = "#!/bin/sh\necho new version\n" + std::string(300000, 'x');
    std::ofstream(files.dir / "www/app.AppImage", std::ios::binary) << package;
    ASSERT_TRUE(files.sign(files.dir / "www/app.AppImage", "Quorvel 0.1.17"));
    ASSERT_TRUE(files.serve());
    // APPIMAGE names this file to the host as its installed copy, and the tests check afterwards
    // that its content is unchanged.
    installed = root / "Quorvel.AppImage";
    std::ofstream(installed) << "old version";
  }
  void TearDown() override {
    files.stop();  // the server runs inside `root`
    fs::remove_all(root);
  }

  // Places the whole signature file, base64-encoded, in the single linux-x86_64 entry, next to the
  // served package's URL.
  void manifest(const std::string& signature) {
    Json m = {{"version", "0.1.17"}, {"notes", "Fixes."}, {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", files.base + "app.AppImage"}, {"signature", b64(signature)}}}}}};
    std::ofstream(files.dir / "www/latest.json") << m.dump();
  }

  std::unique_ptr<HostProcess> start() {
    // The key, endpoint and TLS certificate reach the host through environment variables. Because
    // home is given as root/home, it survives the host and is removed in TearDown.
    auto host = std::make_unique<HostProcess>(HostProcess::Options{
        QUORVEL_EXE,
        {},
        {{"QUORVEL_UPDATER_PUBKEY", files.public_key_b64()},
         {"QUORVEL_UPDATE_ENDPOINT", files.base + "latest.json"},
         {"QUORVEL_UPDATE_CA_FILE", (files.dir / "tls.crt").string()},
         {"APPIMAGE", installed.string()},
         {"OMP_WAIT_POLICY", "passive"}},
        root / "home"});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(host->start()) << host->output();
    EXPECT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 60s))
        << host->output();
    // The page's own schedule checks a few seconds after start; asking now only saves the wait.
    host->eval("main", "const s = await window.quorvelServices(); void s.appUpdate.check(); return true;", 30s);
    return host;
  }

  test_support::SignedFiles files;
  fs::path root, installed;
  std::string package;
};

TEST_F(UpdatesE2E, ACorrectlySignedUpdateBecomesReady) {
  // The manifest carries the signature file exactly as it was made.
  manifest(slurp(files.dir / "www/app.AppImage.minisig"));
  auto host = start();
  EXPECT_TRUE(host->wait_until("main", std::string("const t = (() => {") + kNotice + "})(); return t.includes('is ready');",
                               90s))
      << host->eval("main", kNotice).value.dump() << host->output();
  auto text = host->eval("main", kNotice).value.get<std::string>();
  EXPECT_NE(text.find("Quorvel 0.1.17 is ready."), std::string::npos) << text;
  EXPECT_NE(text.find("Restart to update. It only takes a moment."), std::string::npos) << text;
  EXPECT_EQ(host->eval("main", "return (await window.quorvelServices()).appUpdate.phase;").value, "ready");
  // Nothing is installed until the user restarts.
  EXPECT_EQ(slurp(installed), "old version");
  host->terminate();
}

TEST_F(UpdatesE2E, ACorruptedSignatureInstallsNothing) {
  // One character of the signature line changed.
  std::string sig = slurp(files.dir / "www/app.AppImage.minisig");
  // line is the index just after the first newline. The byte 20 past it becomes B if it was A and
  // A otherwise, so exactly one character differs.
  const auto line = sig.find('\n') + 1;
  sig[line + 20] = sig[line + 20] == 'A' ? 'B' : 'A';
  manifest(sig);
  auto host = start();
  // Either the download is refused at once, or the install is, when the user restarts.
  const std::string settled =
      "const s = await window.quorvelServices(); return s.appUpdate.phase === 'ready' || s.appUpdate.phase === 'failed';";
  ASSERT_TRUE(host->wait_until("main", settled, 90s)) << host->output();
  // If the download was accepted, clicking the notice's button starts the install, and that is
  // where the signature must be rejected.
  if (host->eval("main", "return (await window.quorvelServices()).appUpdate.phase;").value == "ready") {
    ASSERT_TRUE(host->wait_until("main", "return !!document.querySelector('.update-notice sl-button');", 30s));
    host->eval("main", "document.querySelector('.update-notice sl-button').click(); return true;");
  }
  EXPECT_TRUE(host->wait_until("main", std::string("const t = (() => {") + kNotice + "})(); return t.includes('install');", 60s))
      << host->eval("main", kNotice).value.dump() << host->output();
  // The notice must read exactly this text, not merely include "install".
  EXPECT_EQ(host->eval("main", kNotice).value, "The update didn't install. Quorvel will try again later.");
  Json state = host->eval("main", "const u = (await window.quorvelServices()).appUpdate; return [u.phase, u.error];").value;
  EXPECT_EQ(state[0], "failed") << state.dump();
  EXPECT_NE(state[1].get<std::string>().find("Nothing was installed"), std::string::npos) << state.dump();
  EXPECT_EQ(slurp(installed), "old version");
  // No .part file is left beside the installed file.
  EXPECT_FALSE(fs::exists(root / "Quorvel.AppImage.part"));
  // The app is still running: the failed install did not restart it.
  EXPECT_TRUE(host->has_window("main"));
  host->terminate();
}

}  // namespace
