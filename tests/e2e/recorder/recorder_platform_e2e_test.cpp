// Recording in the real host's web view: what this WebKitGTK and GStreamer need (the bundled
// `autovideoflip`, the recorder's box filter, canvases drawn without acceleration) proven on
// the mock camera, microphone and screen.
#include <gtest/gtest.h>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Records each stream with MediaRecorder in 1 s pieces, passing them through the box filter
// into a library file, as the recorder does, for at least `ms` and until a fragment is
// written; keeps recording 1.2 s after asking for the last piece, since stop() alone loses
// the end.
constexpr const char* kRecord = R"JS(
  // Display capture answers only while the script still runs as the host's gesture.
  const asked = navigator.mediaDevices.getDisplayMedia({ video: true });
  const s = await window.quorvelServices();
  await s.libraryStore.ready();
  await s.library().mkdir('Recordings/Video');
  async function record(stream, mimeType, path, ms) {
    const writer = await s.library().openWriter(path);
    const repair = new s.Mp4Repair();
    const recorder = new MediaRecorder(stream, { mimeType });
    let queue = Promise.resolve();
    let pieces = 0;
    let written = 0;
    let media;
    const hasMedia = new Promise((resolve) => (media = resolve));
    recorder.ondataavailable = (e) => {
      if (!e.data.size) return;
      pieces++;
      const data = e.data;
      queue = queue.then(async () => {
        const bytes = repair.push(new Uint8Array(await data.arrayBuffer()));
        if (bytes.length) await writer.write(bytes);
        written += bytes.length;
        // Past the header: a whole fragment is written. A busy machine starts the encoder late.
        if (written > 20000) media();
      });
    };
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start(1000);
    await Promise.all([new Promise((r) => setTimeout(r, ms)), hasMedia]);
    recorder.requestData();
    await new Promise((r) => setTimeout(r, 1200));
    recorder.stop();
    await stopped;
    await queue;
    repair.end();
    await writer.close();
    stream.getTracks().forEach((t) => t.stop());
    return { pieces, path: await s.diskPath(path) };
  }
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
  const screen = await asked;
  // A canvas captured as a stream takes an accelerated web process down after about 5 s.
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  const g = canvas.getContext('2d');
  let n = 0;
  const draw = setInterval(() => {
    g.fillStyle = `hsl(${(n++ * 7) % 360} 80% 50%)`;
    g.fillRect(0, 0, 320, 240);
  }, 33);
  const results = await Promise.all([
    record(camera, 'video/mp4;codecs="avc1.42001f,mp4a.40.2"', 'Recordings/Video/camera.mp4', 4000),
    record(screen, 'video/mp4;codecs="avc1.42002a"', 'Recordings/Video/screen.mp4', 4000),
    record(canvas.captureStream(30), 'video/mp4;codecs="avc1.42001f"', 'Recordings/Video/canvas.mp4', 7000),
  ]);
  clearInterval(draw);
  return results;
)JS";

}  // namespace

TEST(RecorderPlatformE2E, RecordsCameraScreenAndACapturedCanvasAsCleanH264) {
  Folder home("recorder-e2e-home-");
  HostProcess::Options options;
  options.executable = QUORVEL_EXE;
  options.home = home.path;
  HostProcess host(options);
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return !!document.querySelector('nav[aria-label=\"Library\"]')", 60s))
      << host.output();

  // An answer at all means the web process outlived 7 s of canvas capture.
  auto r = host.eval("main", kRecord, 120s);
  ASSERT_TRUE(r.ok) << r.error << "\n" << host.output();
  ASSERT_EQ(r.value.size(), 3u) << r.value.dump();

  struct Want {
    const char* name;
    bool audio;
    int width, height;
  };
  const Want wants[] = {{"camera", true, 1280, 720}, {"screen", false, 1920, 1080}, {"canvas", false, 320, 240}};
  for (size_t i = 0; i < 3; ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(w.name);
    fs::path recorded = r.value[i]["path"].get<std::string>();
    ASSERT_GT(fs::file_size(recorded), 20000u) << "no media after the header: " << r.value.dump();
    // Finalised as the recorder does (the fragments carry no overall duration before).
    fs::path file = recorded.parent_path() / (std::string(w.name) + " final.mp4");
    Ran remux = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", recorded.string(), "-map", "0", "-c", "copy",
                             "-movflags", "+faststart", file.string()});
    ASSERT_EQ(remux.code, 0) << remux.err;
    MediaFacts f = probe_media(file);
    ASSERT_EQ(f.problem, "");
    EXPECT_EQ(f.video_codec, "h264");
    EXPECT_EQ(f.audio_codec, w.audio ? "aac" : "");
    EXPECT_EQ(f.width, w.width);
    EXPECT_EQ(f.height, w.height);
    EXPECT_EQ(f.decode_errors, "");
    // Video, not the empty track this GStreamer gives without the bundled plugin. (The
    // frame rate is the benchmark's: this machine may be busy.)
    EXPECT_GT(f.video_frames, 0);
  }
  host.terminate();
  host.wait_exit(30s);
}
