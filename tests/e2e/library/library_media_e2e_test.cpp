// The library's FFmpeg work in the real application: the sound of a video written as an audio
// file of its own, and a video's own subtitle stream taken as its captions sidecar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {


// Always evaluates in "main", with a 120 s allowance for FFmpeg work. A failed eval is recorded
// but its value is still returned.
Json run(HostProcess& host, const std::string& script) {
  auto r = host.eval("main", script, 120s);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

// Single quotes keep spaces in the path together as one shell word.
std::string shell_word(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(LibraryMediaE2E, ExtractsTheSoundOfAVideoAndAdoptsItsOwnCaptions) {
  Folder home("library-e2e-home-"), work("library-e2e-work-");
  HostProcess::Options options;
  options.executable = QUORVEL_EXE;
  options.home = home.path;
  HostProcess host(options);
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 60s))
      << host.output();

  // Creates the video folder and asks the app where the video file lives on disk, so FFmpeg can
  // write it straight into the library.
  Json disk = run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    await s.library().mkdir('Recordings/Video');
    return await s.diskPath('Recordings/Video/talk.mp4');
  )JS");
  ASSERT_TRUE(disk.is_string()) << disk.dump();

  // One subtitle cue, "Hello there", from 0 s to 1 s.
  std::ofstream(work.path / "talk.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello there\n";
  // Builds one MP4 from three inputs: a 1 s, 160×120, 10 fps test pattern as H.264, a 440 Hz tone
  // as AAC, and the SRT as a mov_text subtitle stream.
  std::string make = "/usr/bin/ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                     "-f lavfi -i sine=frequency=440:duration=1 -i " +
                     shell_word(work.path / "talk.srt") +
                     " -map 0:v -map 1:a -map 2:s -c:v libx264 -pix_fmt yuv420p -c:a aac -c:s mov_text " +
                     shell_word(disk.get<std::string>());
  ASSERT_EQ(std::system(make.c_str()), 0);

  // Runs extraction and caption adoption twice each, to check how both behave when their output
  // already exists.
  Json result = run(host, R"JS(
    const s = await window.quorvelServices();
    const seen = [];
    const path = await s.extractAudio('Recordings/Video/talk.mp4', { onProgress: (f) => seen.push(f) });
    const adopted = await s.adoptEmbeddedCaptions('Recordings/Video/talk.mp4');
    const again = await s.adoptEmbeddedCaptions('Recordings/Video/talk.mp4');
    const second = await s.extractAudio('Recordings/Video/talk.mp4');
    return {
      path, second, adopted, again,
      size: (await s.library().readBlob(path)).size,
      finished: seen.at(-1),
      vtt: await s.library().readText('Recordings/Video/talk.mp4.captions.vtt'),
    };
  )JS");
  EXPECT_EQ(result["path"], "Recordings/Audio/talk Audio.m4a") << result.dump();
  // The first output already exists, so the second extraction takes the " (2)" name rather than
  // overwriting it.
  EXPECT_EQ(result["second"], "Recordings/Audio/talk Audio (2).m4a");
  EXPECT_GT(result["size"].get<double>(), 1000);
  // The last progress value reported must be 1, meaning the extraction reached completion.
  EXPECT_EQ(result["finished"], 1);
  EXPECT_EQ(result["adopted"], true);
  EXPECT_EQ(result["again"], false) << "a video that has its captions keeps them";
  // The sidecar must be WebVTT and must hold the cue text from the SRT.
  EXPECT_NE(result["vtt"].get<std::string>().find("WEBVTT"), std::string::npos) << result["vtt"];
  EXPECT_NE(result["vtt"].get<std::string>().find("Hello there"), std::string::npos) << result["vtt"];
}
