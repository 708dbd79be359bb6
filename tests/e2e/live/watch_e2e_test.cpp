// A library video streamed through the service from the real app: the native engine cuts the
// stream into pieces, the page's broadcast uploads them in order to the stand-in (which serves
// the built web app), and Debian's Chromium plays the watch page: time advances and the bars'
// colours show. Then the same video scheduled: the stand-in receives a scheduled video with its
// time, length and time zone, then every piece in order, and the dialog says when it plays.
#include <gtest/gtest.h>

#include <fstream>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"
#include "../cloud/cloud_support.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBars = "Recordings/Video/Bars.mp4";
constexpr int kSeconds = 10;

std::string quoted(const std::string& s) { return Json(s).dump(); }

// SMPTE bars and a tone, keyframes every second, with a caption sidecar (so the dialog doesn't
// first warn about missing captions), where a recording would be.
void make_bars(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const std::string d = std::to_string(kSeconds);
  Ran made = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1280x720:rate=30:duration=" + d, "-f",
                          "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-shortest", file.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  std::ofstream(file.string() + ".captions.vtt") << "WEBVTT\n\n00:00.500 --> 00:03.000\nThe bars\n";
}

Json run(HostProcess& p, const std::string& window, const std::string& script, std::chrono::milliseconds timeout = 60s) {
  auto r = p.eval(window, script, timeout);
  EXPECT_TRUE(r.ok) << window << ": " << r.error << "\n" << p.output();
  return r.value;
}

// Signed in, watch page on for anyone with its replay, 720p.
constexpr const char* kSetUp = R"JS(
const s = await svc();
await control('cloud/account', { email: 'ada@example.org', password: 'long password', name: 'Ada' });
await s.accountStore.signIn('ada@example.org', 'long password');
await s.libraryStore.ready();
await s.libraryIndex.refresh();
const live = s.streamingSettings();
live.setQuality('720p');
live.setWatchPage(true, 'anyone');
live.setWatchRewind(true);
live.setWatchAccess({ watchAccess: 'anyone' });
s.navigation.picked = { kind: 'media', path: 'Recordings/Video/Bars.mp4' };
return s.accountStore.status;
)JS";

// Clicks an export action of the picked video once the dialog offers it.
std::string export_action(const std::string& option) {
  return R"JS(
    if (!document.querySelector('[data-testid="export-dialog"]')) {
      if (document.querySelector('[data-testid="picked"]')?.textContent !== 'Bars.mp4') return false;
      document.querySelector('[data-testid="media-export"]')?.click();
      return false;
    }
    const b = document.querySelector('[data-testid="export-dialog"] sl-button[data-option=)JS" +
         quoted(option) + R"JS(]');
    return !!b && !b.disabled && (b.click(), true);
  )JS";
}

// Confirms the go-live dialog once it is open on its list (it stays in the page when closed).
std::string confirm(const std::string& label) {
  return R"JS(
    const d = document.querySelector('[data-testid="golive-dialog"]');
    const b = d?.querySelector('[data-testid="golive-confirm"]');
    return !!d?.open && d.dataset.view === 'list' && !!b && !b.disabled && b.textContent.trim() === )JS" +
         quoted(label) + " && (b.click(), true);";
}

constexpr const char* kResult = "return document.querySelector('[data-testid=\"export-dialog\"] [data-testid=\"export-result\"]')?.textContent ?? '';";

// The stand-in's broadcasts and the pieces stored for one of them, in the order they were put.
constexpr const char* kBroadcasts = "return (await control('cloud/broadcasts')).broadcasts;";
std::string pieces_put(const std::string& id) {
  return "const s = await svc(); const res = await fetch(s.cloudOrigin() + '/__standin/requests'); "
         "return (await res.json()).requests.filter((q) => q.method === 'PUT' && q.path.startsWith('/__pieces/' + " +
         quoted(id) + " + '/')).map((q) => Number(q.path.split('/').pop()));";
}
std::string created(const std::string& kind) {
  return "const s = await svc(); const res = await fetch(s.cloudOrigin() + '/__standin/requests'); "
         "return (await res.json()).requests.filter((q) => q.method === 'POST' && q.path === '/v1/broadcasts' && q.body?.kind === " +
         quoted(kind) + ").map((q) => q.body);";
}

Json broadcast_of_kind(HostProcess& app, const std::string& kind) {
  for (const auto& b : run(app, "main", kBroadcasts))
    if (b["kind"] == kind) return b;
  return Json();
}

// Every piece 0..last, each once, in order; the end names the last.
void expect_in_order(const Json& seqs, const Json& record) {
  ASSERT_TRUE(seqs.is_array() && !seqs.empty()) << seqs.dump();
  for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], Json(i)) << seqs.dump();
  EXPECT_EQ(record["lastSeq"], Json(seqs.size() - 1)) << record.dump();
}

}  // namespace

TEST(LiveWatchE2E, AVideoStreamedThroughTheServicePlaysOnTheWatchPageAndAScheduledOneUploadsInOrder) {
  Folder home("live-watch-e2e-");
  make_bars(cloud::library_of(home.path) / kBars);
  StandIn service(NODE_EXE, STANDIN_SCRIPT, {"--root", WEB_DIST});
  ASSERT_TRUE(service.start()) << service.output();
  HostProcess app(cloud::app_options(home.path, service));
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
      << app.output();
  ASSERT_TRUE(app.eval("main", kStandInHelpers).ok) << app.output();
  ASSERT_EQ(run(app, "main", kSetUp), "signedIn") << app.output();

  // Go live: the dialog opens on its list with the watch page chosen; the video streams as pieces.
  ASSERT_TRUE(app.wait_until("main", export_action("live"), 180s)) << app.output();
  ASSERT_TRUE(app.wait_until("main", confirm("Start streaming"), 60s)) << app.output();
  ASSERT_TRUE(app.wait_until("main",
                             "return [...document.querySelectorAll('[data-testid=\"export-dialog\"] [data-testid=\"live-status\"] li')]"
                             ".some((l) => /^Live on Quorvel/.test(l.textContent));",
                             90s))
      << app.output();
  ASSERT_TRUE(app.wait_until("main", "return (" + std::string("(() => {") + kResult + "})()) !== '';", 120s)) << app.output();
  EXPECT_EQ(run(app, "main", kResult), "Ended on Quorvel.");
  // The upload ends after the stream: every piece in order, then the end.
  ASSERT_TRUE(app.wait_until("main", "return (await control('cloud/broadcasts')).broadcasts.some((b) => b.kind === 'live' && b.lastSeq !== null);",
                             120s))
      << run(app, "main", kBroadcasts).dump();
  const Json live = broadcast_of_kind(app, "live");
  expect_in_order(run(app, "main", pieces_put(live["id"].get<std::string>())), live);
  EXPECT_EQ(live["state"], "ended") << live.dump();
  // About two seconds a piece.
  EXPECT_GE(live["lastSeq"].get<int>(), kSeconds / 4) << live.dump();
  ASSERT_TRUE(live["watchUrl"].is_string()) << live.dump();
  const std::string watch = live["watchUrl"].get<std::string>();
  ASSERT_EQ(watch.rfind(service.url() + "/w/", 0), 0u) << watch;

  // Chromium plays the replay: time advances and a pixel has the colour of the bar there.
  HostProcess browser(chromium_pages(NODE_EXE, CHROMIUM_PAGES, WEB_DIR));
  ASSERT_TRUE(browser.start()) << browser.output();
  ASSERT_TRUE(run(browser, "browser", "return await open('viewer', " + quoted(watch) + ");").is_boolean()) << browser.output();
  ASSERT_TRUE(browser.wait_until("viewer", "const b = document.querySelector('[data-testid=\"watch-start\"]'); return !!b && (b.click(), true);", 60s))
      << browser.output();
  ASSERT_TRUE(browser.wait_until("viewer", "const v = document.querySelector('video'); return !!v && v.currentTime > 1 && !v.paused;", 60s))
      << run(browser, "viewer", "return document.body.innerText;").dump() << browser.output();
  // smptebars: the first of seven top bars is light grey (about 192), the second yellow.
  Json colours = run(browser, "viewer", R"JS(
    const v = document.querySelector('video');
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const at = (x) => [...g.getImageData(Math.round(x * c.width), Math.round(0.3 * c.height), 1, 1).data.slice(0, 3)];
    return { grey: at(1 / 14), yellow: at(3 / 14), size: [c.width, c.height] };
  )JS");
  EXPECT_EQ(colours["size"], Json::array({1280, 720})) << colours.dump();
  for (const auto& ch : colours["grey"]) EXPECT_LT(std::abs(ch.get<int>() - 191), 30) << colours.dump();
  EXPECT_GT(colours["yellow"][0].get<int>(), 150) << colours.dump();
  EXPECT_GT(colours["yellow"][1].get<int>(), 150) << colours.dump();
  EXPECT_LT(colours["yellow"][2].get<int>(), 60) << colours.dump();
  browser.terminate();

  // Schedule…: the dialog opens for scheduling with the file's name; the default time is an hour
  // or more ahead.
  ASSERT_TRUE(app.wait_until("main", export_action("schedule"), 60s)) << app.output();
  ASSERT_TRUE(app.wait_until("main", confirm("Schedule"), 60s)) << app.output();
  EXPECT_EQ(run(app, "main", "return document.querySelector('[data-testid=\"golive-dialog\"]').getAttribute('label');"), "Schedule a stream");
  ASSERT_TRUE(app.wait_until("main", "return /^Scheduled for /.test(" + std::string("(() => {") + kResult + "})());", 120s))
      << run(app, "main", kResult) << app.output();
  const std::string note = run(app, "main", kResult).get<std::string>();
  EXPECT_NE(note.find(". The video is uploading now. When the upload finishes, you can close Quorvel and turn off your computer."), std::string::npos)
      << note;

  Json asked = run(app, "main", created("video"));
  ASSERT_EQ(asked.size(), 1u) << asked.dump();
  EXPECT_TRUE(asked[0]["startAt"].is_number_integer()) << asked.dump();
  EXPECT_GT(asked[0]["startAt"].get<double>(), run(app, "main", "return Date.now() + 300000;").get<double>()) << asked.dump();
  // The probed length, rounded up.
  EXPECT_TRUE(asked[0]["durationSeconds"] == kSeconds || asked[0]["durationSeconds"] == kSeconds + 1) << asked.dump();
  EXPECT_TRUE(asked[0]["timeZone"].is_string() && !asked[0]["timeZone"].get<std::string>().empty()) << asked.dump();
  EXPECT_EQ(asked[0]["title"], "Bars") << asked.dump();
  ASSERT_TRUE(app.wait_until("main", "return (await control('cloud/broadcasts')).broadcasts.some((b) => b.kind === 'video' && b.lastSeq !== null);",
                             120s))
      << run(app, "main", kBroadcasts).dump();
  const Json video = broadcast_of_kind(app, "video");
  expect_in_order(run(app, "main", pieces_put(video["id"].get<std::string>())), video);
  // Uploaded ahead of its time, it waits there.
  EXPECT_EQ(video["state"], "waiting") << video.dump();
  app.terminate();
}
