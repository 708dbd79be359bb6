// The media page in the real application under a private X display: a library video picked in
// the library shows its thumbnails and waveform (made by FFmpeg into the cache folder) and
// plays through the media road, and shows on the screen; a cut saved over the file leaves it
// shorter by the cut, and a crop leaves its picture cropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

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

namespace {

// A picture of the whole private display, as raw RGB and as a PNG to look at.
struct Screen {
  int width = 0, height = 0;
  std::string rgb;
  // The share of pixels in a rectangle whose colour is strong (testsrc2's bars and shapes),
  // not black, grey or white.
  double colourful(double x, double y, double w, double h) const {
    int x0 = std::max(0, int(x)), y0 = std::max(0, int(y)), x1 = std::min(width, int(x + w)), y1 = std::min(height, int(y + h));
    long all = 0, strong = 0;
    for (int j = y0; j < y1; ++j)
      for (int i = x0; i < x1; ++i) {
        auto p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(j) * width + i) * 3;
        int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        ++all;
        strong += hi - lo > 60;
      }
    return all ? double(strong) / double(all) : 0;
  }
};

Screen grab_screen(const fs::path& png) {
  Screen s;
  Ran shot = run_program({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-i", Display::get(),
                          "-frames:v", "1", png.string()});
  if (shot.code != 0) return s;
  Ran raw = run_program({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", png.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  Ran size = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", png.string()});
  if (raw.code != 0 || std::sscanf(size.out.c_str(), "%dx%d", &s.width, &s.height) != 2) return s;
  s.rgb = std::move(raw.out);
  if (s.rgb.size() != std::size_t(s.width) * s.height * 3) s.width = s.height = 0;
  return s;
}

}  // namespace

// What a user sees: a screenshot of the display while the picked video's page is up shows the
// played picture in the player and the thumbnails on the strip, where the page puts them.
TEST(MediaPageE2E, TheScreenShowsThePlayedPictureAndTheThumbnailsWhereThePagePutsThem) {
  Folder home("media-page-screen-e2e-home-");
  make_talk(home, 10);
  HostProcess host(app_on(home));
  ASSERT_TRUE(open_talk(host));
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const t = document.querySelector('[data-testid="thumbnails"]');
      return !!t && t.width > 0 && Number(t.dataset.tiles) >= 30;
    )JS", 120s)) << host.output();
  // Played a little and paused on a frame; then where the page put the player and the strip,
  // on the screen (the window's place plus the view's place in it).
  auto placed = host.eval("main", R"JS(
      const v = document.querySelector('[data-testid="media-player"]');
      v.muted = true;
      await v.play();
      await new Promise((done) => { const check = () => (v.currentTime > 1 ? done() : requestAnimationFrame(check)); check(); });
      v.pause();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const at = (r) => [r.x + window.screenX + (window.outerWidth - window.innerWidth), r.y + window.screenY + (window.outerHeight - window.innerHeight), r.width, r.height];
      const strip = document.querySelector('[data-testid="thumbnails"]');
      return { player: at(v.getBoundingClientRect()), strip: at(strip.getBoundingClientRect()), facts: at(document.querySelector('[data-testid="media-facts"]').getBoundingClientRect()) };
    )JS", 60s);
  ASSERT_TRUE(placed.ok) << placed.error;
  const fs::path png = home.path / "media-page.png";
  Screen screen = grab_screen(png);
  ASSERT_GT(screen.width, 0) << "no screenshot";
  auto share = [&](const Json& r) { return screen.colourful(r[0], r[1], r[2], r[3]); };
  EXPECT_GT(share(placed.value["player"]), 0.3) << placed.value << " (kept in " << png << " with E2E_KEEP=1)";
  EXPECT_GT(share(placed.value["strip"]), 0.2) << placed.value;
  EXPECT_LT(share(placed.value["facts"]), 0.02) << "the file's facts are plain text: " << placed.value;
}

// The crop box lies over the player on the Picture tab; "Square" refits it, an arrow key moves
// it, and the cut saved over the file leaves a square picture in the file itself.
TEST(MediaPageE2E, ASquareCropChosenOverThePlayerAndSavedOverTheFileMakesItsPictureSquare) {
  Folder home("media-page-crop-e2e-home-");
  const fs::path video = make_talk(home, 3);
  HostProcess host(app_on(home));
  ASSERT_TRUE(open_talk(host));
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"tab-picture\"]');", 60s)) << host.output();
  auto cropped = host.eval("main", R"JS(
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      document.querySelector('[data-testid="tab-picture"]').click();
      const box = () => document.querySelector('[data-testid="video-crop-box"]');
      await new Promise((done) => { const check = () => (box()?.getBoundingClientRect().width > 0 ? done() : requestAnimationFrame(check)); check(); });
      await frame();
      const r = (e) => { const b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round); };
      const player = document.querySelector('[data-testid="media-player"]');
      const whole = r(box());
      document.querySelector('[data-shape="1:1"]').click();
      await frame();
      const square = r(box());
      box().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      await frame();
      return { player: r(player), whole, square, moved: r(box()), clip: player.style.clipPath };
    )JS", 60s);
  ASSERT_TRUE(cropped.ok) << cropped.error;
  const Json& c = cropped.value;
  EXPECT_EQ(c["whole"], c["player"]) << c;
  EXPECT_EQ(c["square"][2], c["square"][3]) << c;
  EXPECT_EQ(c["square"][3], c["player"][3]) << c;
  EXPECT_LT(c["moved"][0].get<int>(), c["square"][0].get<int>()) << c;
  EXPECT_EQ(c["clip"], "") << "the whole picture shows under the box";

  ASSERT_TRUE(host.eval("main", R"JS(
      [...document.querySelectorAll('[data-testid="cut-save"] button')].find((b) => b.textContent.trim() === 'Save over it').click();
      return true;
    )JS").ok);
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('[data-testid=\"cut-save\"] [role=\"dialog\"] button.primary');", 30s))
      << host.output();
  auto said = host.eval("main", "return document.querySelector('[data-testid=\"cut-save\"] [role=\"dialog\"]').textContent;");
  EXPECT_NE(said.value.get<std::string>().find("Anything outside the crop is deleted."), std::string::npos) << said.value;
  ASSERT_TRUE(host.eval("main", "document.querySelector('[data-testid=\"cut-save\"] [role=\"dialog\"] button.primary').click(); return true;").ok);
  ASSERT_TRUE(host.wait_until("main", "return document.querySelector('[data-testid=\"media-player\"]')?.videoWidth === 240;", 120s))
      << host.output();
  MediaFacts facts = probe_media(video);
  EXPECT_EQ(facts.width, 240) << facts.problem;
  EXPECT_EQ(facts.height, 240) << facts.problem;
}
