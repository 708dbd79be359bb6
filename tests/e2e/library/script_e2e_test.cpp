// The script page in the real application under a private X display: a script opened from the
// library is typed into and saved, and the file on disk holds the new text.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

// Polls every 50 ms until the file exists and holds exactly `text`, so a missing trailing newline
// or partial write keeps it waiting; returns false once `timeout` (30 s by default) passes.
bool wait_for_text(const fs::path& p, const std::string& text, std::chrono::seconds timeout = 30s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && read_file(p) == text) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

TEST(ScriptE2E, AScriptTypedIntoAndSavedHoldsTheTextOnDisk) {
  Folder home("script-e2e-home-");
  // The library is read from home/data/<identifier>/library, so the script is seeded there before
  // the app starts.
  const fs::path scripts = home.path / "data" / kIdentifier / "library" / "Scripts";
  fs::create_directories(scripts);
  // The file ends in a newline, but the editor is expected to show just 'Hello'.
  std::ofstream(scripts / "Speech.txt") << "Hello\n";

  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home.path;
  HostProcess host(o);
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
      << host.output();

  // The index is refreshed first so the seeded file is known before `navigation.picked` opens it
  // on the script page.
  auto opened = host.eval("main", R"JS(
      const s = await window.quorvelServices();
      await s.libraryStore.ready();
      await s.libraryIndex.refresh();
      s.navigation.picked = { kind: 'script', path: 'Scripts/Speech.txt' };
      return true;
    )JS", 60s);
  ASSERT_TRUE(opened.ok) << opened.error << host.output();
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const doc = document.querySelector('.doc[contenteditable="true"]');
      return !!doc && doc.textContent === 'Hello';
    )JS", 60s)) << host.output();

  // Typing through the editing command WebKit runs for key presses, at the end of the text.
  auto typed = host.eval("main", R"JS(
      const doc = document.querySelector('.doc');
      doc.focus();
      const range = document.createRange();
      range.selectNodeContents(doc.querySelector('p'));
      range.collapse(false);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      document.execCommand('insertText', false, ' from the desktop');
      return true;
    )JS");
  ASSERT_TRUE(typed.ok) << typed.error;
  // The save button is waited on because it only becomes enabled once the edit has registered;
  // clicking earlier would save nothing.
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const save = document.querySelector('[data-testid="script-save"]');
      return !!save && !save.disabled;
    )JS", 30s)) << host.output();
  ASSERT_TRUE(host.eval("main", "document.querySelector('[data-testid=\"script-save\"]').click(); return true;").ok);

  // The typed words land at the end of the paragraph, and the saved file is expected to keep the
  // trailing newline it started with.
  EXPECT_TRUE(wait_for_text(scripts / "Speech.txt", "Hello from the desktop\n")) << read_file(scripts / "Speech.txt") << host.output();
  // The button turning disabled again shows the page no longer holds unsaved changes.
  EXPECT_TRUE(host.wait_until("main", "return document.querySelector('[data-testid=\"script-save\"]').disabled;", 30s));
}
