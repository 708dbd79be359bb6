// Sharing a recording as a link from the real application: the media page's export dialog opens
// "Share a link", the host's FFmpeg makes the smaller copies, and everything lands on the service
// stand-in, where the test reads it back the way a viewer does (the link's information, the
// manifest, then each file from the media address) and checks it with ffprobe.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>

#include "cloud_support.h"
#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

using namespace e2e;
using namespace e2e::cloud;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTalk = "Recordings/Video/Talk.mp4";
constexpr const char* kLong = "Recordings/Video/Long talk.mp4";

// A generated 1080p30 clip with a tone, written where a recording would be.
void make_clip(const fs::path& file, int seconds) {
  fs::create_directories(file.parent_path());
  const std::string d = std::to_string(seconds);
  Ran made = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + d,
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
                          "2M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.string()});
  ASSERT_EQ(made.code, 0) << made.err;
}

// Reads a service address to a file (curl, no shell).
std::string fetch(const std::string& url, const fs::path& to) {
  Ran got = run_program({"curl", "-sS", "-f", "-o", to.string(), url});
  return got.code == 0 ? "" : "curl " + url + ": " + got.err;
}

Json fetch_json(const std::string& url, const fs::path& scratch) {
  const fs::path to = scratch / "answer.json";
  const std::string problem = fetch(url, to);
  EXPECT_EQ(problem, "");
  return Json::parse(read_file(to), nullptr, false);
}

// Each "/"-separated component of an object key, percent-encoded as the viewer does.
std::string encode_key(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The top-level MP4 boxes in file order.
std::vector<std::string> top_boxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    auto byte = [&](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])); };
    uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | byte(i);
    } else if (size == 0) {
      break;  // to the end of the file
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

std::string ffprobe_value(const fs::path& file, const std::string& stream, const std::string& entries) {
  Ran r = run_program({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries, "-of", "csv=p=0", file.string()});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double frame_rate(const std::string& ratio) {
  auto slash = ratio.find('/');
  if (slash == std::string::npos) return std::atof(ratio.c_str());
  double den = std::atof(ratio.c_str() + slash + 1);
  return den > 0 ? std::atof(ratio.substr(0, slash).c_str()) / den : 0;
}

// The temporary copies a share leaves behind in the library's Exports folder.
std::vector<std::string> share_leftovers(const fs::path& home) {
  std::vector<std::string> names;
  const fs::path exports = library_of(home) / "Exports";
  if (!fs::exists(exports)) return names;
  for (auto& e : fs::directory_iterator(exports))
    if (e.path().filename().string().rfind(".share-", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

// Processes (any, by /proc) whose command line names `needle`: the FFmpeg making a copy.
std::vector<pid_t> processes_naming(const std::string& needle) {
  std::vector<pid_t> found;
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string cmdline = read_file(e.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// Opens the media page of `path`, then its export dialog, and there "Share link…" (or "Share a
// new link…"); waits for the share form.
void open_share_form(HostProcess& app, const std::string& path) {
  std::string pick = R"JS(
    const s = await svc();
    await s.libraryStore.ready();
    await s.libraryIndex.refresh();
    s.navigation.picked = { kind: 'media', path: PATH };
    return true;
  )JS";
  pick.replace(pick.find("PATH"), 4, Json(path).dump());
  run(app, pick);
  std::string export_button = R"JS(
      if (document.querySelector('[data-testid="picked"]')?.textContent !== NAME) return false;
      const b = document.querySelector('[data-testid="media-export"]');
      return !!b && (b.click(), true);
    )JS";
  export_button.replace(export_button.find("NAME"), 4, Json(fs::path(path).filename().string()).dump());
  ASSERT_TRUE(app.wait_until("main", export_button, 180s)) << app.output();
  ASSERT_TRUE(app.wait_until("main", R"JS(
      const b = document.querySelector('[data-testid="export-dialog"] sl-button[data-option="link"]');
      return !!b && !b.disabled && (b.click(), true);
    )JS", 180s)) << run(app, "return document.querySelector('[data-testid=\"export-dialog\"]')?.textContent ?? 'no export dialog';") << app.output();
  // A file without captions is asked about first; the user goes on anyway.
  ASSERT_TRUE(app.wait_until("main", R"JS(
      if (document.querySelector('[data-testid="video-share-dialog"] [data-testid="share-start"]')) return true;
      const warning = document.querySelector('[data-testid="export-dialog"] [data-testid="caption-warning"]');
      [...(warning?.querySelectorAll('sl-button') ?? [])].find((b) => b.textContent.trim() === 'Continue anyway')?.click();
      return false;
    )JS", 180s)) << app.output();
}

// Starts the share and records every status the form shows on the way.
const char* kStartShare = R"JS(
  const dialog = document.querySelector('[data-testid="video-share-dialog"]');
  window.statuses = [];
  window.shareObserver?.disconnect();
  window.shareObserver = new MutationObserver(() => {
    const bar = dialog.querySelector('sl-progress-bar[indeterminate]');
    const text = bar?.label || bar?.getAttribute('label');
    if (text && window.statuses.at(-1) !== text) window.statuses.push(text);
  });
  window.shareObserver.observe(dialog, { subtree: true, childList: true, attributes: true, characterData: true });
  dialog.querySelector('[data-testid="share-start"]').click();
  return true;
)JS";

// Waits for the dialog to show the new link; answers it.
std::string shared_url(HostProcess& app) {
  const char* shown = R"JS(
    const d = document.querySelector('[data-testid="video-share-dialog"]');
    const url = d?.querySelector('[data-testid="share-url"]')?.value;
    const error = d?.querySelector('[data-testid="share-error"]')?.textContent;
    return error ? 'error: ' + error : (url || null);
  )JS";
  EXPECT_TRUE(app.wait_until("main", std::string("return (async () => {") + shown + "})().then((v) => v !== null);", 300s)) << app.output();
  return run(app, shown).get<std::string>();
}

// Closes "Share a link", then the export dialog that waited for it.
void close_share_dialog(HostProcess& app) {
  run(app, R"JS(
    const d = document.querySelector('[data-testid="video-share-dialog"]');
    [...d.querySelectorAll('sl-button')].find((b) => ['Done', 'Cancel', 'Close'].includes(b.textContent.trim())).click();
    return true;
  )JS");
  ASSERT_TRUE(app.wait_until("main", R"JS(
      if (document.querySelector('[data-testid="video-share-dialog"]')) return false;
      const e = document.querySelector('[data-testid="export-dialog"]');
      if (!e) return true;
      if (!e.querySelector('[data-testid="export-busy"]')) e.hide();
      return false;
    )JS", 30s)) << app.output();
}

std::string token_of(const std::string& url) {
  auto at = url.find("/s/");
  return at == std::string::npos ? "" : url.substr(at + 3);
}

// What a viewer of the link reads: the link's information and its manifest.
struct Viewed {
  Json info, manifest;
};
Viewed view_link(const std::string& service, const std::string& token, const fs::path& scratch) {
  Viewed v;
  v.info = fetch_json(service + "/v1/links/" + token, scratch);
  if (v.info.is_object() && v.info["manifestUrl"].is_string()) v.manifest = fetch_json(v.info["manifestUrl"].get<std::string>(), scratch);
  return v;
}

}  // namespace

TEST(CloudShare, ARecordingSharedFromTheAppArrivesWithItsSmallerCopiesCaptionsAndChaptersAndACopyThatFailsIsSkipped) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-share-"), scratch("cloud-e2e-share-scratch-");
  const fs::path talk = library_of(home.path) / kTalk;
  make_clip(talk, 2);
  write_file(talk.string() + ".captions.vtt", "WEBVTT\n\n00:00.000 --> 00:01.500\nWelcome to the talk\n");
  write_file(talk.string() + ".transcript.json", R"({"language":"en","duration":2,"segments":[]})");
  write_file(talk.string() + ".chapters.json",
             R"({"title":"Talk","duration":2000000,"chapters":[{"at":0,"title":"Start"},{"at":1500000,"title":"Questions"}]})");

  HostProcess app(app_options(home.path, service));
  ready(app);
  run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword + "', name: 'Ada' }); return true;");
  sign_in_with_password(app);

  open_share_form(app, kTalk);
  // The file has captions, so the form offers to start with them on.
  EXPECT_TRUE(app.wait_until("main", "return document.querySelector('[data-testid=\"video-share-dialog\"]').textContent.includes('Start with captions on');", 30s));
  ASSERT_TRUE(run(app, kStartShare).is_boolean());
  const std::string url = shared_url(app);
  ASSERT_EQ(url.rfind(service.url() + "/s/", 0), 0u) << url;
  EXPECT_EQ(run(app, "return window.statuses;"),
            Json::array({"Making a 720p copy for smaller screens…", "Making a 360p copy for smaller screens…"}));

  // What the service holds, read as a viewer reads it.
  const std::string token = token_of(url);
  Viewed v = view_link(service.url(), token, scratch.path);
  ASSERT_TRUE(v.manifest.is_object()) << v.info.dump();
  const Json& m = v.manifest;
  const std::string folder = m["video"]["key"].get<std::string>().substr(0, m["video"]["key"].get<std::string>().rfind('/'));
  EXPECT_EQ(m["version"], 1);
  EXPECT_EQ(m["kind"], "video");
  EXPECT_EQ(m["title"], "Talk");
  EXPECT_EQ(m["video"]["key"], folder + "/Talk.mp4");
  EXPECT_EQ(m["video"]["contentType"], "video/mp4");
  EXPECT_EQ(m["video"]["width"], 1920);
  EXPECT_EQ(m["video"]["height"], 1080);
  EXPECT_EQ(m["video"]["size"], fs::file_size(talk));
  EXPECT_EQ(m["captions"], Json({{"key", folder + "/captions.vtt"}, {"language", "en"}}));
  EXPECT_EQ(m["chapters"], Json::parse(R"([{"at":0,"title":"Start"},{"at":1.5,"title":"Questions"}])"));
  ASSERT_EQ(m["renditions"].size(), 2u) << m.dump();
  Json media = Json::array({m["video"]["key"]});
  for (auto& r : m["renditions"]) media.push_back(r["key"]);
  media.push_back(m["captions"]["key"]);
  EXPECT_EQ(m["media"], media);

  const std::string base = v.info["mediaBaseUrl"].get<std::string>();
  const std::vector<std::pair<int, int>> sizes = {{1280, 720}, {640, 360}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Json& r = m["renditions"][i];
    const auto [width, height] = sizes[i];
    EXPECT_EQ(r["key"], folder + "/" + std::to_string(height) + "p.mp4");
    EXPECT_EQ(r["contentType"], "video/mp4");
    EXPECT_EQ(r["width"], width);
    EXPECT_EQ(r["height"], height);
    const fs::path copy = scratch.path / (std::to_string(height) + "p.mp4");
    ASSERT_EQ(fetch(base + encode_key(r["key"].get<std::string>()), copy), "");
    EXPECT_EQ(r["size"], fs::file_size(copy));
    EXPECT_EQ(ffprobe_value(copy, "v:0", "codec_name,width,height"), "h264," + std::to_string(width) + "," + std::to_string(height));
    EXPECT_LE(frame_rate(ffprobe_value(copy, "v:0", "avg_frame_rate")), 30.0);
    EXPECT_EQ(ffprobe_value(copy, "a:0", "codec_name"), "aac");
    const auto boxes = top_boxes(read_file(copy));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    EXPECT_TRUE(moov != boxes.end() && mdat != boxes.end() && moov < mdat) << "the index comes before the media data";
    MediaFacts facts = probe_media(copy);
    EXPECT_EQ(facts.decode_errors, "") << copy;
    EXPECT_NEAR(facts.duration, 2.0, 0.2);
  }
  const fs::path vtt = scratch.path / "captions.vtt";
  ASSERT_EQ(fetch(base + encode_key(m["captions"]["key"].get<std::string>()), vtt), "");
  EXPECT_EQ(read_file(vtt), read_file(talk.string() + ".captions.vtt"));

  // The stand-in holds exactly these, all in the account's own storage; the copies count as copies.
  Json objects = run(app, std::string("return (await control('cloud/objects', { email: '") + kEmail + "' })).objects;");
  std::set<std::string> keys;
  for (auto& o : objects) {
    keys.insert(o["key"].get<std::string>());
    EXPECT_TRUE(o["orgId"].is_null()) << o.dump();
    const bool copy = o["key"].get<std::string>().ends_with("p.mp4");
    EXPECT_EQ(o["copyOf"].is_string(), copy) << o.dump();
  }
  EXPECT_EQ(keys, (std::set<std::string>{folder + "/Talk.mp4", folder + "/720p.mp4", folder + "/360p.mp4", folder + "/captions.vtt",
                                         folder + "/manifest.json"}));

  // The link is kept beside the file, and no temporary copy is left.
  Json sidecar = Json::parse(read_file(talk.string() + ".link.json"), nullptr, false);
  EXPECT_EQ(sidecar, Json({{"url", url}, {"token", token}}));
  EXPECT_EQ(share_leftovers(home.path), std::vector<std::string>{});
  close_share_dialog(app);

  // Sharing again while the service refuses the 720p copy: that copy is left out, the rest goes
  // on, and the new link replaces the old one beside the file.
  run(app, "await control('cloud/fault', { method: 'POST', route: '/v1/uploads', fault: { status: 413, nameEndsWith: '/720p.mp4', times: 1 } }); return true;");
  open_share_form(app, kTalk);
  ASSERT_TRUE(run(app, kStartShare).is_boolean());
  const std::string again = shared_url(app);
  ASSERT_EQ(again.rfind(service.url() + "/s/", 0), 0u) << again;
  EXPECT_NE(again, url);
  Viewed w = view_link(service.url(), token_of(again), scratch.path);
  ASSERT_TRUE(w.manifest.is_object()) << w.info.dump();
  ASSERT_EQ(w.manifest["renditions"].size(), 1u) << w.manifest.dump();
  EXPECT_EQ(w.manifest["renditions"][0]["height"], 360);
  EXPECT_NE(w.manifest["video"]["key"], m["video"]["key"]) << "a new share goes to a new folder";
  EXPECT_EQ(Json::parse(read_file(talk.string() + ".link.json"), nullptr, false)["token"], token_of(again));
  EXPECT_EQ(share_leftovers(home.path), std::vector<std::string>{});
  // The first link still plays.
  EXPECT_TRUE(view_link(service.url(), token, scratch.path).manifest.is_object());
}

// "Stop" while FFmpeg makes a copy ends that FFmpeg, makes no link and leaves no temporary copy.
TEST(CloudShare, StopWhileACopyIsMadeEndsFfmpegAndLeavesNoLinkAndNoTemporaryCopy) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-share-stop-");
  const fs::path clip = library_of(home.path) / kLong;
  make_clip(clip, 8);

  HostProcess app(app_options(home.path, service));
  ready(app);
  run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword + "' }); return true;");
  sign_in_with_password(app);
  open_share_form(app, kLong);
  ASSERT_TRUE(run(app, kStartShare).is_boolean());

  // The FFmpeg writing the 720p copy into this library's Exports folder.
  const std::string temp_prefix = (library_of(home.path) / "Exports" / ".share-").string();
  auto copying = [&] { return processes_naming(temp_prefix); };
  ASSERT_TRUE(app.wait_until("main", "return window.statuses.includes('Making a 720p copy for smaller screens…');", 120s)) << app.output();
  std::vector<pid_t> ffmpeg;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((ffmpeg = copying()).empty() && std::chrono::steady_clock::now() < deadline)
    ASSERT_TRUE(app.wait_until("main", "return true;", 5s));  // one round trip to the page between looks
  ASSERT_FALSE(ffmpeg.empty()) << "no FFmpeg making the copy was seen";

  run(app, R"JS(
    const stop = document.querySelector('[data-testid="video-share-dialog"] [data-testid="share-cancel"]');
    if (stop.textContent.trim() !== 'Stop') throw new Error('not sharing: ' + stop.textContent);
    stop.click();
    return true;
  )JS");
  // The form comes back with the share's end as its error, and the dialog may be closed again.
  ASSERT_TRUE(app.wait_until("main", R"JS(
      const d = document.querySelector('[data-testid="video-share-dialog"]');
      return !!d.querySelector('[data-testid="share-error"]') && d.querySelector('[data-testid="share-cancel"]').textContent.trim() === 'Cancel';
    )JS", 60s)) << app.output();
  const auto ended = std::chrono::steady_clock::now() + 30s;
  while (!copying().empty() && std::chrono::steady_clock::now() < ended) ASSERT_TRUE(app.wait_until("main", "return true;", 5s));
  EXPECT_EQ(copying(), std::vector<pid_t>{}) << "the FFmpeg making the copy was ended";
  EXPECT_EQ(share_leftovers(home.path), std::vector<std::string>{});
  EXPECT_EQ(count_requests(app, "POST", "/v1/links"), 0);
  EXPECT_FALSE(fs::exists(clip.string() + ".link.json"));
  // The file itself went up before the copies, and stays on the service.
  Json objects = run(app, std::string("return (await control('cloud/objects', { email: '") + kEmail + "' })).objects.map((o) => o.key);");
  ASSERT_EQ(objects.size(), 1u) << objects.dump();
  EXPECT_TRUE(objects[0].get<std::string>().ends_with("/Long_talk.mp4")) << objects.dump();
  close_share_dialog(app);
}
