// The media page in the real application under a private X display: a library video picked in
// the library shows its thumbnails and waveform (made by FFmpeg into the cache folder) and
// plays through the media road; a cut saved over the file leaves it shorter by the cut.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

double probe_duration(const fs::path& p) {
  std::string cmd = "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + p.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::array<char, 128> buf{};
  std::string out;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out.empty() ? -1 : std::stod(out);
}

// A generated talk of `seconds` in the library of `home`, with a test pattern and a tone.
fs::path make_talk(const Folder& home, int seconds, const std::string& extra = "") {
  const fs::path video = home.path / "data" / kIdentifier / "library" / "Recordings" / "Video" / "talk.mp4";
  fs::create_directories(video.parent_path());
  const std::string d = std::to_string(seconds);
  EXPECT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=duration=" + d + ":size=320x240:rate=25 -f lavfi -i sine=duration=" + d +
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + extra + " -c:a aac -shortest '" + video.string() + "'").c_str()),
            0);
  return video;
}

// Starts the app on `home` and shows the talk on the media page.
::testing::AssertionResult open_talk(HostProcess& host) {
  if (!host.start()) return ::testing::AssertionFailure() << host.output();
  if (!host.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
    return ::testing::AssertionFailure() << host.output();
  auto opened = host.eval("main", R"JS(
      const s = await window.quorvelServices();
      await s.libraryStore.ready();
      await s.libraryIndex.refresh();
      s.navigation.picked = { kind: 'media', path: 'Recordings/Video/talk.mp4' };
      return true;
    )JS", 120s);
  if (!opened.ok) return ::testing::AssertionFailure() << opened.error << host.output();
  return ::testing::AssertionSuccess();
}

HostProcess::Options app_on(const Folder& home) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home.path;
  return o;
}

}  // namespace

TEST(MediaPageE2E, APickedVideoShowsItsPreviewsPlaysAndIsShorterAfterACutSavedOverIt) {
  Folder home("media-page-e2e-home-");
  const fs::path video = make_talk(home, 10, "-g 25");
  const double before = probe_duration(video);
  ASSERT_NEAR(before, 10.0, 0.2);
  HostProcess host(app_on(home));
  ASSERT_TRUE(open_talk(host));

  // Thumbnails with picture in them, and the waveform of the sine.
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const t = document.querySelector('[data-testid="thumbnails"]');
      const w = document.querySelector('[data-testid="waveform"]');
      if (!t || !w || t.width === 0 || w.width === 0 || Number(t.dataset.tiles) < 30) return false;
      const d = t.getContext('2d').getImageData(0, 0, t.width, t.height).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
      return lit > d.length / 8;
    )JS", 120s)) << host.output();
  // Kept in the app's cache folder, wherever the platform puts it.
  int kept = 0;
  for (auto& e : fs::recursive_directory_iterator(home.path))
    if (e.path().parent_path().filename() == "previews") kept += e.path().extension() == ".peaks" || e.path().extension() == ".jpg";
  EXPECT_EQ(kept, 2) << "the peaks and the sheet in the cache's previews folder";

  // It plays: the player's time moves on.
  auto played = host.eval("main", R"JS(
      const v = document.querySelector('[data-testid="media-player"]');
      v.muted = true;
      await v.play();
      await new Promise((done) => { const check = () => (v.currentTime > 1 ? done() : requestAnimationFrame(check)); check(); });
      v.pause();
      return { time: v.currentTime, width: v.videoWidth };
    )JS", 60s);
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_EQ(played.value["width"], 320) << played.value;

  // Cut 2 s … 5 s at the playhead, then save over the file.
  auto cut = host.eval("main", R"JS(
      const v = document.querySelector('[data-testid="media-player"]');
      const at = (t) => new Promise((done) => { v.addEventListener('seeked', done, { once: true }); v.currentTime = t; });
      const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      await at(2); key('x');
      await at(5); key('x');
      await new Promise((done) => requestAnimationFrame(done));
      const c = document.querySelector('[data-testid="cut-range"]');
      [...document.querySelectorAll('[data-testid="cut-save"] button')].find((b) => b.textContent.trim() === 'Save over it').click();
      return c ? [Number(c.dataset.start), Number(c.dataset.end)] : null;
    )JS", 60s);
  ASSERT_TRUE(cut.ok) << cut.error;
  EXPECT_EQ(cut.value, Json::parse("[2,5]")) << cut.value;
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"cut-save\"] [role=\"dialog\"] button.primary');", 30s))
      << host.output();
  ASSERT_TRUE(host.eval("main", "document.querySelector('[data-testid=\"cut-save\"] [role=\"dialog\"] button.primary').click(); return true;").ok);
  ASSERT_TRUE(host.wait_until("main", "return Math.abs((document.querySelector('[data-testid=\"media-player\"]')?.duration ?? 0) - 7) < 0.3;", 120s))
      << host.output();
  EXPECT_NEAR(probe_duration(video), before - 3.0, 0.2);
}

// Settings changed on the Quality tab and not applied hold the tab and the page: the question
// offers to apply them (the tab stays, with the apply question open) or to discard them.
TEST(MediaPageE2E, LeavingTheQualityTabWithUnappliedSettingsAsksToApplyOrDiscard) {
  Folder home("media-page-quality-e2e-home-");
  make_talk(home, 3);
  HostProcess host(app_on(home));
  ASSERT_TRUE(open_talk(host));
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"tab-quality\"]');", 60s)) << host.output();
  const std::string change_quality = R"JS(
      document.querySelector('[data-testid="tab-quality"]').click();
      await new Promise((done) => { const check = () => (document.querySelector('[data-testid="quality-panel"] select') ? done() : setTimeout(check, 20)); check(); });
      const select = [...document.querySelectorAll('[data-testid="quality-panel"] select')].find((s) => [...s.options].some((o) => o.value === 'draft'));
      select.value = 'draft';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    )JS";
  const std::string asked = "return document.querySelector('[data-testid=\"quality-unapplied-dialog\"]')?.open === true;";
  const auto press = [&](const std::string& label) {
    return host.eval("main", "[...document.querySelectorAll('[data-testid=\"quality-unapplied-dialog\"] sl-button')].find((b) => b.textContent === " +
                                 Json(label).dump() + ").click(); return true;");
  };
  const std::string selected = "return document.querySelector('[role=\"tab\"][aria-selected=\"true\"]')?.dataset.testid ?? null;";
  ASSERT_TRUE(host.eval("main", change_quality, 30s).ok);

  // Another tab: asked; "Apply…" stays on Quality with the apply question open.
  ASSERT_TRUE(host.eval("main", "document.querySelector('[data-testid=\"tab-cut\"]').click(); return true;").ok);
  ASSERT_TRUE(host.wait_until("main", asked, 20s)) << host.output();
  auto text = host.eval("main", "return document.querySelector('[data-testid=\"quality-unapplied-dialog\"] p').textContent;");
  EXPECT_EQ(text.value, "You changed the size, quality or frame rate but haven't applied the changes. Apply or discard them before you go on.");
  ASSERT_TRUE(press("Apply…").ok);
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"quality-panel\"] [role=\"alertdialog\"]');", 20s)) << host.output();
  EXPECT_EQ(host.eval("main", selected).value, "tab-quality");

  // Leaving the page asks the same; "Discard changes" lets it go.
  ASSERT_TRUE(host.eval("main", R"JS(
      const s = await window.quorvelServices();
      void s.navigation.leave(() => { s.navigation.picked = null; }).then((went) => (window.__went = went));
      return true;
    )JS").ok);
  ASSERT_TRUE(host.wait_until("main", asked, 20s)) << host.output();
  EXPECT_EQ(host.eval("main", "return window.__went ?? null;").value, nullptr) << "the guard waits for the answer";
  ASSERT_TRUE(press("Discard changes").ok);
  EXPECT_TRUE(host.wait_until("main", "return window.__went === true && !document.querySelector('[data-testid=\"media-page\"]');", 20s))
      << host.output();
}

// A sound change is heard while the video plays: pieces rendered by FFmpeg are scheduled on the
// page's audio output with the video's own sound muted, and nothing is left beside the media.
TEST(MediaPageE2E, ASoundChangeIsPreviewedWhilePlayingWithTheVideosOwnSoundMuted) {
  Folder home("media-page-preview-e2e-home-");
  const fs::path video = make_talk(home, 10);
  HostProcess host(app_on(home));
  ASSERT_TRUE(open_talk(host));
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"tab-sound\"]');", 60s)) << host.output();
  const std::string noise = R"JS(
      document.querySelector('[data-testid="tab-sound"]').click();
      await new Promise((done) => { const check = () => (document.querySelector('[data-testid="cut-view"] select') ? done() : setTimeout(check, 20)); check(); });
      const select = [...document.querySelectorAll('[data-testid="cut-view"] select')].find((s) => [...s.options].some((o) => o.value === 'medium'));
      select.value = LEVEL;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    )JS";
  const auto set_noise = [&](const std::string& level) {
    std::string script = noise;
    script.replace(script.find("LEVEL"), 5, Json(level).dump());
    return host.eval("main", script, 30s);
  };
  // Notices come and go; keep what they said for the failure message.
  ASSERT_TRUE(host.eval("main", R"JS(
      window.__said = [];
      new MutationObserver(() => document.querySelectorAll('sl-alert').forEach((a) => window.__said.includes(a.textContent) || window.__said.push(a.textContent)))
        .observe(document.body, { childList: true, subtree: true, characterData: true });
      return true;
    )JS").ok);
  ASSERT_TRUE(set_noise("medium").ok);
  ASSERT_TRUE(host.wait_until("main", "return document.querySelector('[data-testid=\"cut-view\"]').dataset.soundPreview === 'on';", 30s))
      << host.output();
  // Looping, so a slow render under load still finds the video playing.
  ASSERT_TRUE(host.eval("main", "const v = document.querySelector('[data-testid=\"media-player\"]'); v.loop = true; void v.play(); return true;").ok);
  EXPECT_TRUE(host.wait_until("main", "return Number(document.querySelector('[data-testid=\"cut-view\"]').dataset.soundPieces) >= 1;", 90s))
      << host.eval("main", R"JS(
      const v = document.querySelector('[data-testid="media-player"]');
      return { paused: v.paused, time: v.currentTime, muted: v.muted, preview: document.querySelector('[data-testid="cut-view"]').dataset.soundPreview,
               said: window.__said };
    )JS").value.dump() << host.output();
  EXPECT_EQ(host.eval("main", "return document.querySelector('[data-testid=\"media-player\"]').muted;").value, true);

  // Back to the sound as recorded: the preview ends and the video is heard again.
  ASSERT_TRUE(set_noise("off").ok);
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const v = document.querySelector('[data-testid="media-player"]');
      return document.querySelector('[data-testid="cut-view"]').dataset.soundPreview === 'off' && !v.muted;
    )JS", 30s)) << host.output();
  ASSERT_TRUE(host.eval("main", "document.querySelector('[data-testid=\"media-player\"]').pause(); return true;").ok);
  for (auto& e : fs::recursive_directory_iterator(video.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".live"), std::string::npos) << e.path();
}
