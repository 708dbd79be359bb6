// A library project in the real application under a private X display: the export job renders
// it through the FFmpeg sidecar, and the show player plays it in WebKitGTK from the loopback
// asset server (custom schemes don't play media here). A clip made into a project in the
// editor, trimmed and titled, exports from Publish, and an edit made just before the window
// closes is there when the app opens again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The application's identifier names its data folder inside the private home, and library_of
// builds the library path from it.
constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

// The library root is home/data/<identifier>/library. Asset paths in kProject such as
// "Recordings/Video/red.mp4" and the export path asserted later are relative to this folder, so
// make_media must write under it.
fs::path library_of(const fs::path& home) { return home / "data" / kIdentifier / "library"; }

// Two clip scenes joined by a dissolve, a title over the first, English captions, chapters,
// and a soundtrack that ducks under the clips' sound.
constexpr const char* kProject = R"JSON({
  "format": "teleprompter-project", "schema": 1, "id": "talk", "revision": 1, "name": "Talk",
  "updatedAt": "2026-01-01T00:00:00.000Z",
  "settings": { "width": 320, "height": 180, "fps": 30, "background": "#101010" },
  "assets": [
    { "id": "R", "kind": "video", "name": "red.mp4", "local": { "path": "Recordings/Video/red.mp4" }, "hasAudio": true, "duration": 3000000 },
    { "id": "T", "kind": "video", "name": "pattern.mp4", "local": { "path": "Recordings/Video/pattern.mp4" }, "hasAudio": true, "duration": 3000000 },
    { "id": "M", "kind": "audio", "name": "music.wav", "local": { "path": "Recordings/Audio/music.wav" }, "duration": 10000000 }
  ],
  "captions": [ { "id": "en", "language": "en", "label": "English", "byAsset": {},
    "byScene": { "a": [ { "id": "c1", "start": 0, "end": 1000000, "text": "Hello" } ] } } ],
  "flow": { "start": "a", "variables": [], "viewer": { "seek": "free", "chapters": true }, "nodes": [
    { "id": "a", "type": "scene", "name": "Opening", "chapter": true, "exits": { "next": "b" },
      "timeline": { "audio": [], "markers": [], "video": [
        { "id": "v1", "name": "V1", "transitions": [], "items": [
          { "id": "ca", "kind": "clip", "asset": "R", "start": 0, "duration": 2000000, "sourceIn": 0,
            "transform": { "x": 0, "y": 0, "width": 1, "height": 1, "fit": "cover" } } ] },
        { "id": "t1", "name": "T1", "transitions": [], "items": [
          { "id": "ti", "kind": "title", "start": 0, "duration": 1500000, "text": "Welcome",
            "transform": { "x": 0.1, "y": 0.1, "width": 0.5, "height": 0.25, "fit": "contain" } } ] } ] } },
    { "id": "b", "type": "scene", "name": "Pattern", "chapter": true, "exits": {},
      "transitionIn": { "kind": "dissolve", "duration": 500000 },
      "timeline": { "audio": [], "markers": [], "video": [
        { "id": "v2", "name": "V1", "transitions": [], "items": [
          { "id": "cb", "kind": "clip", "asset": "T", "start": 0, "duration": 2000000, "sourceIn": 0,
            "transform": { "x": 0, "y": 0, "width": 1, "height": 1, "fit": "cover" } } ] } ] } }
  ] },
  "output": { "mode": "render", "route": {} },
  "bakes": [ { "id": "B", "name": "Full video", "path": { "kind": "route" },
    "interactions": { "mode": "card", "card": { "question": 1000000 } },
    "video": { "width": 320, "height": 180, "fps": 30, "quality": "draft" }, "audio": { "bitrateKbps": 96 },
    "captions": { "embed": "all", "openCaptions": "none" }, "chapters": true, "format": "mp4", "fileName": "{project}" } ],
  "soundtracks": [ { "id": "st", "asset": "M", "startWith": "a", "endWith": [], "sourceIn": 0, "loop": false, "duck": 0.25 } ]
}
)JSON";

// Writes the media the project's assets name: two 3 s clips at 320x180 and 30 fps, each with a 1
// kHz 48 kHz tone, and a 10 s 200 Hz WAV for the soundtrack. The clip size and rate match the
// project and bake settings. An ffmpeg failure is a fatal gtest failure raised inside a lambda, so
// callers must check HasFatalFailure() afterwards.
void make_media(const fs::path& library) {
  fs::create_directories(library / "Recordings" / "Video");
  fs::create_directories(library / "Recordings" / "Audio");
  // ASSERT_EQ inside this void lambda returns only from the lambda. The failure is still recorded,
  // and the test stops on the HasFatalFailure() check after make_media.
  auto ffmpeg = [](std::vector<std::string> args) {
    // -nostdin keeps ffmpeg from reading the test's stdin, -v error leaves only errors in r.err
    // for the assertion message, and -y overwrites any file already there.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran r = run_program(argv);
    ASSERT_EQ(r.code, 0) << r.err;
  };
  // -shortest ends each file with its shorter input. Both lavfi inputs last 3 s here, matching the
  // assets' duration of 3000000 µs. yuv420p is the pixel format the ffprobe check later expects in
  // the export.
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
  // Each clip pairs a picture source with a sine track, so the files really carry the audio that
  // the assets' hasAudio: true announces.
  auto clip = [&](const std::string& picture, const fs::path& out) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=3"};
    args.insert(args.end(), h264.begin(), h264.end());
    args.push_back(out.string());
    ffmpeg(args);
  };
  clip("color=c=red:s=320x180:r=30:d=3", library / "Recordings" / "Video" / "red.mp4");
  clip("testsrc2=s=320x180:r=30:d=3", library / "Recordings" / "Video" / "pattern.mp4");
  // The soundtrack lasts 10 s, longer than the 3.5 s render, so with loop false it still spans the
  // whole output.
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=200:sample_rate=48000:duration=10", (library / "Recordings" / "Audio" / "music.wav").string()});
}

// Renders the project through the export job, checks the file with ffprobe, and then plays the
// same project in the show player, all in one app session.
TEST(ProjectRenderE2E, TheExportJobRendersALibraryProjectAndThePlayerPlaysItFromTheAssetServer) {
  Folder home("project-render-e2e-home-");
  const fs::path library = library_of(home.path);
  make_media(library);
  // Stops here if make_media hit a fatal ffmpeg failure, which its lambda's ASSERT could not turn
  // into an early return from the test.
  if (HasFatalFailure()) return;
  // The project is written before the app starts, under Projects/, at the path that readProject is
  // given below.
  write_file(library / "Projects" / "Talk.project.json", kProject);

  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home.path;
  HostProcess host(o);
  ASSERT_TRUE(host.start()) << host.output();
  // Waits for the page to expose quorvelServices and finish loading. The 90 s limit leaves room
  // for a cold start.
  ASSERT_TRUE(host.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
      << host.output();

  // The export job picks the FFmpeg renderer in the desktop app.
  auto exported = host.eval("main", R"JS(
      const s = await window.quorvelServices();
      await s.libraryStore.ready();
      const project = await s.projects.readProject('Projects/Talk.project.json');
      const r = await s.projects.render();
      const stages = [];
      const job = r.exportJob;
      const watch = setInterval(() => { if (stages.at(-1) !== job.progress.stage) stages.push(job.progress.stage); }, 20);
      await job.start(project, project.bakes[0]);
      clearInterval(watch);
      return { path: job.result?.path ?? null, error: job.error, warnings: job.result?.warnings ?? [], done: job.progress.stage };
    )JS", 300s);
  // The asserts are chained: eval success, then no job error, then the expected path. The name
  // follows the bake's fileName "{project}" with the project name "Talk" and format mp4.
  ASSERT_TRUE(exported.ok) << exported.error << host.output();
  ASSERT_EQ(exported.value["error"], nullptr) << exported.value;
  ASSERT_EQ(exported.value["path"], "Recordings/Video/Exported/Talk.mp4") << exported.value;
  // "Done" is the stage job.progress holds once start() has resolved.
  EXPECT_EQ(exported.value["done"], "Done");

  // The export is looked up under the library root, which is where the relative path asserted
  // above points.
  const fs::path file = library / "Recordings" / "Video" / "Exported" / "Talk.mp4";
  // probe_media reports any failure in problem, and later checks only mean something when that is
  // empty.
  MediaFacts facts = probe_media(file);
  ASSERT_TRUE(facts.problem.empty()) << facts.problem;
  EXPECT_EQ(facts.video_codec, "h264");
  EXPECT_EQ(facts.audio_codec, "aac");
  // 320x180 matches the bake's video width and height.
  EXPECT_EQ(facts.width, 320);
  EXPECT_EQ(facts.height, 180);
  EXPECT_TRUE(facts.decode_errors.empty()) << facts.decode_errors;
  // 2 s + 2 s overlapped by the 0.5 s dissolve: 3.5 s, within one frame.
  EXPECT_NEAR(facts.video_duration, 3.5, 1.0 / 30 + 1e-3);
  // 105 frames is 3.5 s × 30 fps; the tolerance allows one frame either way.
  EXPECT_NEAR(static_cast<double>(facts.video_frames), 105, 1);

  // Raw ffprobe JSON with streams and chapters, for the channel count, language tag and chapter
  // titles that MediaFacts does not carry.
  Ran details = run_program({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_chapters", file.string()});
  ASSERT_EQ(details.code, 0) << details.err;
  auto j = nlohmann::json::parse(details.out);
  // Each entry is "codec/pix_fmt" for video and "codec/sample_rate" for audio. A subtitle stream
  // has neither key, so its entry ends in "/". Data streams are skipped.
  std::vector<std::string> kinds;
  // The chapters' own text track (bin_data) is FFmpeg's way of keeping MP4 chapters.
  for (auto& s : j["streams"])
    if (s.value("codec_type", "") != "data") kinds.push_back(s.value("codec_name", "") + "/" + s.value("pix_fmt", s.value("sample_rate", "")));
  // Expected order: H.264 video, 48 kHz AAC, then the English captions as an MP4 mov_text track.
  EXPECT_EQ(kinds, (std::vector<std::string>{"h264/yuv420p", "aac/48000", "mov_text/"})) << details.out;
  // The lavfi sine sources are mono, so the two channels here come from the render's own audio
  // mix.
  EXPECT_EQ(j["streams"][1].value("channels", 0), 2);
  // The caption language "en" appears in the file as the three-letter tag "eng".
  EXPECT_EQ(j["streams"][2]["tags"].value("language", ""), "eng");
  // Chapter titles come from the scene names, since both scenes have chapter: true and the bake
  // sets chapters: true.
  std::vector<std::string> chapters;
  for (auto& c : j["chapters"]) chapters.push_back(c["tags"].value("title", ""));
  EXPECT_EQ(chapters, (std::vector<std::string>{"Opening", "Pattern"}));
  // Sidecar files sit next to the export, named after it.
  EXPECT_TRUE(fs::exists(library / "Recordings" / "Video" / "Exported" / "Talk.mp4.chapters.json"));
  EXPECT_TRUE(fs::exists(library / "Recordings" / "Video" / "Exported" / "Talk.mp4.captions.vtt"));
  // Passes when render.work is absent or empty, so the render leaves no working files behind.
  EXPECT_FALSE(fs::exists(library / "render.work") && !fs::is_empty(library / "render.work"));

  // The player: media come from the loopback asset server, the time advances, frames decode.
  auto mounted = host.eval("main", R"JS(
      const s = await window.quorvelServices();
      const project = await s.projects.readProject('Projects/Talk.project.json');
      const { mountShowPlayer } = await s.projects.showPlayer();
      const box = document.createElement('div');
      box.id = 'player-under-test';
      box.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px;z-index:100000';
      document.body.append(box);
      const lib = s.library();
      const urls = [];
      const urlOf = async (id) => {
        const a = project.assets.find((x) => x.id === id);
        const u = (await lib.mediaUrl(a.local.path)).url;
        urls.push(u);
        return u;
      };
      window.__player = mountShowPlayer(box, { project, live: true, muted: true, urlOf });
      window.__player.player.play();
      window.__urls = urls;
      return true;
    )JS", 60s);
  // The player must mount before playback can be waited on.
  ASSERT_TRUE(mounted.ok) << mounted.error << host.output();
  // Waits until the video element has current data (readyState ≥ 2) and the player clock has
  // passed 1 s (1000000 µs). It also needs evidence that frames decoded: a nonzero frame count
  // where getVideoPlaybackQuality exists, or otherwise currentTime past 0.5 s.
  ASSERT_TRUE(host.wait_until("main", R"JS(
      const v = document.querySelector('#player-under-test video');
      if (!v || v.readyState < 2) return false;
      const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality().totalVideoFrames : 0;
      return window.__player.props.time > 1000000 && (q > 0 || v.currentTime > 0.5);
    )JS", 120s))
      << host.output();
  // Takes one snapshot of the player time, the decoded width, the element's current source and
  // every URL that urlOf handed out.
  auto played = host.eval("main", R"JS(
      const v = document.querySelector('#player-under-test video');
      return { time: window.__player.props.time, width: v.videoWidth, src: v.currentSrc, urls: window.__urls };
    )JS");
  ASSERT_TRUE(played.ok) << played.error;
  // A videoWidth of 320 shows that a frame decoded at the media's real size.
  EXPECT_EQ(played.value["width"], 320) << played.value;
  // rfind(prefix, 0) == 0 tests for a prefix: the video must load over HTTP from the loopback
  // server.
  EXPECT_EQ(played.value["src"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << played.value;
  // The player time is in microseconds like the project's durations, so 1e6 is one second.
  EXPECT_GT(played.value["time"].get<double>(), 1e6);
}

// Runs the app twice on one home. The first run creates the project from the clip, edits it,
// exports it and closes. The second run checks that the closing edit and the trim were saved.
TEST(ProjectEditorE2E, AClipMadeIntoAProjectTrimmedAndTitledExportsFromPublishAndKeepsAnEditMadeAsTheWindowCloses) {
  Folder home("project-editor-e2e-home-");
  const fs::path library = library_of(home.path);
  make_media(library);
  // Stops if making the media failed fatally inside make_media's lambda.
  if (HasFatalFailure()) return;

  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home.path;
  // Shared by both runs. It fails fast when start() fails, and otherwise waits like the first
  // test.
  auto started = [&](HostProcess& host) {
    return host.start() && host.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s);
  };
  {
    HostProcess host(o);
    ASSERT_TRUE(started(host)) << host.output();
    // The project is made from the clip and opened in the editor by picking it in the library.
    auto made = host.eval("main", R"JS(
        const s = await window.quorvelServices();
        await s.libraryStore.ready();
        const store = s.projects.projectStore;
        const path = await store.createFromMedia('Recordings/Video/pattern.mp4');
        await s.libraryStore.changed();
        await s.libraryIndex.refresh();
        const until = async (f) => { for (let i = 0; i < 600 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
        const item = await until(() => document.querySelector(`[data-item="${CSS.escape(path)}"]`));
        item.click();
        await until(() => document.querySelector('[data-testid="project-editor"] [data-step]'));
        // The editor's own edits: the clip's end trimmed to 2 s, a title over its start.
        const scene = store.project.flow.nodes[0];
        const clip = scene.timeline.video[0].items[0];
        store.apply({ op: 'trim', item: clip.id, edge: 'end', to: 2000000 });
        store.apply({ op: 'batch', edits: [
          { op: 'add-track', scene: scene.id, kind: 'video', id: 'titles' },
          { op: 'place', track: 'titles', item: { id: 'hello', kind: 'title', start: 0, duration: 1000000, text: 'Hello',
            transform: { x: 0.1, y: 0.1, width: 0.8, height: 0.3, fit: 'contain' } } } ] });
        return { path, error: store.error, items: store.project.flow.nodes[0].timeline.video.map((t) => t.items.length) };
      )JS", 120s);
    // Project creation and both edits must succeed before Publish is driven.
    ASSERT_TRUE(made.ok) << made.error << host.output();
    ASSERT_EQ(made.value["error"], nullptr) << made.value;
    // [1, 1] means the clip's track and the new "titles" track each hold one item.
    EXPECT_EQ(made.value["items"], Json::parse("[1, 1]")) << made.value;
    // Kept so that the second run can reopen the same file.
    const std::string project_path = made.value["path"];

    // Publish: draft quality, then "Export video" until "Saved to <path>.".
    auto exported = host.eval("main", R"JS(
        const until = async (f) => { for (let i = 0; i < 3000 && !f(); i++) await new Promise((r) => setTimeout(r, 50)); return f(); };
        [...document.querySelectorAll('[data-testid="project-editor"] button')].find((b) => b.textContent.trim() === 'Publish').click();
        const settings = await until(() => document.querySelector('[data-testid="publish-settings"]'));
        const quality = [...settings.querySelectorAll('label')].find((l) => l.textContent.includes('Quality')).querySelector('select');
        quality.value = 'draft';
        quality.dispatchEvent(new Event('change', { bubbles: true }));
        const button = [...settings.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Export video');
        await until(() => !button.disabled);
        button.click();
        const done = await until(() => document.querySelector('[data-testid="export-done"]') || settings.querySelector('[role="alert"]'));
        return done ? done.textContent.trim() : 'nothing';
      )JS", 300s);
    ASSERT_TRUE(exported.ok) << exported.error << host.output();
    const std::string said = exported.value.get<std::string>();
    // A message that is not "Saved to …" is the text of an error alert, or "nothing" if neither
    // appeared.
    ASSERT_EQ(said.rfind("Saved to ", 0), 0u) << said;
    // substr(9, size − 10) drops the 9-character "Saved to " prefix and the final period. For
    // example, "Saved to a.mp4." (15 chars) gives substr(9, 5), which is "a.mp4".
    const fs::path file = library / said.substr(9, said.size() - 10);
    MediaFacts facts = probe_media(file);
    ASSERT_TRUE(facts.problem.empty()) << facts.problem << " " << file;
    EXPECT_EQ(facts.audio_codec, "aac");
    // 2.0 s is the trimmed clip: the source lasts 3 s, and its end was trimmed to 2000000 µs.
    EXPECT_NEAR(facts.video_duration, 2.0, 1.0 / 30 + 1e-3);
    EXPECT_TRUE(facts.decode_errors.empty()) << facts.decode_errors;

    // An edit, and the window closed at once: the close waits for the save.
    auto closing = host.eval("main", R"JS(
        const s = await window.quorvelServices();
        const store = s.projects.projectStore;
        store.apply({ op: 'put-marker', scene: store.project.flow.nodes[0].id, marker: { id: 'm', at: 500000, name: 'Kept' } });
        void fetch(__webhost.ipcBase + encodeURIComponent('plugin:window|close'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
        return true;
      )JS");
    // The close request is sent without being awaited, so eval returns before the window goes.
    ASSERT_TRUE(closing.ok) << closing.error;
    // wait_exit gives an empty optional if the app is still running after 30 s.
    auto code = host.wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "main stayed open\n" << host.output();
    EXPECT_EQ(*code, 0);

    // A fresh process on the same home reads only what the first run left on disk.
    HostProcess again(o);
    ASSERT_TRUE(started(again)) << again.output();
    // project_path is spliced into a single-quoted JS string literal.
    auto reopened = again.eval("main", R"JS(
        const s = await window.quorvelServices();
        await s.libraryStore.ready();
        const store = s.projects.projectStore;
        await store.open(')JS" + project_path + R"JS(');
        const scene = store.project.flow.nodes[0];
        return { markers: scene.timeline.markers.map((m) => m.name), clip: scene.timeline.video[0].items[0].duration };
      )JS", 60s);
    ASSERT_TRUE(reopened.ok) << reopened.error << again.output();
    // Both the marker added just before the close and the earlier trim must come back.
    EXPECT_EQ(reopened.value["markers"], Json::parse(R"(["Kept"])")) << reopened.value;
    EXPECT_EQ(reopened.value["clip"], 2000000);
  }
}

}  // namespace
