// The caption and pieces modules plugged into a session.
#include "live_fixture.h"

#include "live/stages.h"

using namespace quorvel::live;
using namespace live_test;


TEST(LiveStages, PiecesDestinationWritesPiecesAndAnnouncesThem) {
  // The test is skipped when this build lacks the module.
  if (!pieces_worker()) GTEST_SKIP() << "no pieces module in this build";
  TempDir cache;
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  LiveEnvironment env;
  env.spawn = shell_spawner();
  env.events = events.sink();
  env.pieces_worker = pieces_worker();
  // The folder is based on the cache directory; pieces land under stream-pieces/<name> there, as
  // the final check reads.
  env.pieces_folder = pieces_folder_lookup([&]() -> webhost::Result<std::filesystem::path> { return cache.path(); });

  LivePlan bad;
  bad.encoder_args = sh("exec cat");
  bad.destinations = {{"quorvel", {}, std::string("no spaces allowed")}};
  EXPECT_EQ(live_start(state, bad, env).message(), "That isn't a broadcast's name.");

  LivePlan plan;
  plan.encoder_args = sh("exec cat");
  plan.from_stdin = true;
  plan.destinations = {{"quorvel", {}, std::string("demo-1")}};
  auto n = live_start(state, plan, env);
  ASSERT_TRUE(n) << n.message();
  std::string packets;
  // Fifty 188-byte packets, each opening with the 0x47 MPEG-TS sync byte and filled with its
  // index: 9400 bytes in all.
  for (int i = 0; i < 50; ++i) packets += std::string(1, '\x47') + std::string(187, static_cast<char>(i));
  ASSERT_TRUE(live_write_raw(*state, std::to_string(*n), bytes_of(packets)));
  // Stops only after the pieces destination has reported live.
  ASSERT_TRUE(events.wait_status(*n, [](const json& s) { return s["destinations"][0]["state"] == "live"; }));
  live_stop(*state, *n);
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  EXPECT_EQ((*final)["destinations"][0]["state"], "ended");
  ASSERT_TRUE(state->wait_idle(30s));

  auto pieces = events.pieces(*n);
  ASSERT_FALSE(pieces.empty());
  // The last announcement is a zero-byte piece flagged last. The byte counts of all announcements
  // add up to what was written, and all of it sits in 0.ts.
  EXPECT_EQ(pieces.back(), json::parse(R"({"session":)" + std::to_string(*n) + R"(,"id":"quorvel","seq":0,"bytes":0,"last":true})"));
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p["bytes"].get<std::uint64_t>();
  EXPECT_EQ(total, packets.size());
  EXPECT_EQ(read_file(cache.path() / "stream-pieces" / "demo-1" / "0.ts"), packets);
}

TEST(LiveStages, CaptionsAreInjectedIntoTheVideoOnTheReaderThread) {
  if (!caption_stage_factory()) GTEST_SKIP() << "no caption module in this build";
  TempDir dir;
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  LiveEnvironment env;
  env.spawn = shell_spawner();
  env.events = events.sink();
  env.caption_stage = caption_stage_factory();

  LivePlan plan;
  // A real ffmpeg produces three seconds of 30 fps test video as MPEG-TS on its output. The
  // caption stage gets one cue from 0 to 2.5 s at 30 fps.
  plan.encoder_args = sh("exec /usr/bin/ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=160x120:rate=30 "
                         "-t 3 -c:v libx264 -preset ultrafast -g 30 -f mpegts pipe:1");
  plan.from_stdin = false;
  plan.captions = LiveCaptions{30, {{0.0, 2.5, "Hello from the live engine"}}};
  plan.destinations = {{"file", sh("echo total_size=1 >&2; exec cat > '" + (dir / "out.ts").string() + "'"), {}}};
  auto n = live_start(state, plan, env);
  ASSERT_TRUE(n) << n.message();
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended") << final->dump();
  ASSERT_TRUE(state->wait_idle(30s));

  // FFmpeg's own caption decoder reads the text back out of the video.
  auto srt = run_capture("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                         "movie=" + (dir / "out.ts").string() + "[out0+subcc]", "-map", "0:1", "-f", "srt", "-"});
  EXPECT_NE(srt.find("Hello from the live engine"), std::string::npos) << srt;
}
