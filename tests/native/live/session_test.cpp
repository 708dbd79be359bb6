/*
 * Runs the live broadcast engine end to end, with shell scripts run as the encoder and as each
 * destination's sender. Each test builds a LiveState and starts a session with live_start from a
 * LivePlan and a LiveEnvironment. It feeds the session with live_write_raw or live_write_json,
 * ends it with live_stop, and reads the status reports that RecordedEvents gathers from the
 * environment's event sink. Session numbers come from the shared LiveState, so a test that starts
 * several sessions on one state depends on their order. Tests that start sessions wait on
 * wait_idle before they finish.
 */
#include "live_fixture.h"

#include <thread>

using namespace quorvel::live;
using namespace live_test;

namespace {

// Builds an environment whose spawner counts process starts in starts when one is given. The
// pieces_folder lookup refuses an empty name or one holding a space, using the message the tests
// compare against, and otherwise maps the name under the system temporary directory.
LiveEnvironment env_with(RecordedEvents& events, std::atomic<int>* starts = nullptr) {
  LiveEnvironment env;
  env.spawn = shell_spawner(starts);
  env.events = events.sink();
  env.pieces_folder = [](const std::string& name) -> webhost::Result<std::filesystem::path> {
    if (name.empty() || name.find(' ') != std::string::npos) return webhost::fail("That isn't a broadcast's name.");
    return std::filesystem::temp_directory_path() / name;
  };
  return env;
}

LivePlan plan(std::vector<std::string> encoder, bool from_stdin, std::vector<PlanDestination> destinations) {
  LivePlan p;
  p.encoder_args = std::move(encoder);
  p.from_stdin = from_stdin;
  p.destinations = std::move(destinations);
  return p;
}

// Leaves the third field empty; tests set it only when they want a pieces name checked, as the
// quorvel destination below does.
PlanDestination dest(std::string id, std::vector<std::string> args) { return {std::move(id), std::move(args), {}}; }

std::string to_file(const std::filesystem::path& p) {
  // The destination script prints a total_size progress line on standard error, then replaces
  // itself with cat copying every byte it receives into p. The file can then be compared byte for
  // byte with what was written.
  return "echo total_size=48 >&2; exec cat > '" + p.string() + "'";
}

// Prints two refusal lines, the second with a stream key in its URL, then exits 1; the tests check
// that the key is masked in the reported error.
constexpr const char* kRefused =
    "echo '[tcp @ 0x1] Connection to tcp://127.0.0.1:9 failed: Connection refused' >&2; "
    "echo 'rtmp://127.0.0.1:9/live/SECRET-KEY-42: Connection refused' >&2; exit 1";

}  // namespace

TEST(LiveStart, NumbersAndRefusals) {
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  std::atomic<int> starts{0};
  auto env = env_with(events, &starts);

  auto first = live_start(state, plan(sh("exit 0"), false, {dest("a", sh("exec cat >/dev/null"))}), env);
  ASSERT_TRUE(first) << first.message();
  // A fresh LiveState numbers its first session 1.
  EXPECT_EQ(*first, 1u);

  auto screen = plan(sh("exit 0"), false, {dest("a", {})});
  screen.screen = true;
  auto refused = live_start(state, screen, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Going live with the screen's own recording isn't on this system yet.");

  // Start count taken after the screen refusal; the two refused plans below must leave it
  // unchanged.
  const int before = starts.load();
  auto empty = live_start(state, plan(sh("exit 0"), false, {}), env);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.message(), "Choose where to stream first.");

  // A destination with a pieces name goes through env.pieces_folder; "not a name" holds spaces, so
  // the lookup's own message comes back.
  PlanDestination pieces{"quorvel", {}, std::string("not a name")};
  auto bad_name = live_start(state, plan(sh("exit 0"), false, {dest("a", {}), pieces}), env);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.message(), "That isn't a broadcast's name.");
  EXPECT_EQ(starts.load(), before);  // nothing started for refused plans

  // The encoder program cannot be found, so the spawn fails and its system error is reported; this
  // start still uses up a number.
  auto missing = live_start(state, plan({"@missing"}, true, {dest("a", {})}), env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Couldn't start ffmpeg: No such file or directory");

  auto next = live_start(state, plan(sh("exit 0"), false, {dest("a", sh("exec cat >/dev/null"))}), env);
  ASSERT_TRUE(next);
  // Four refused starts took numbers 2 to 5 after the first session's 1, so the next success gets
  // 6.
  EXPECT_EQ(*next, 6u);  // numbers of failed starts are used up

  // Both scripts exit at once; session_count reads 0 only after both final reports and the idle
  // wait.
  EXPECT_TRUE(events.wait_final(*first));
  EXPECT_TRUE(events.wait_final(*next));
  EXPECT_TRUE(state->wait_idle(30s));
  EXPECT_EQ(state->session_count(), 0u);
}

TEST(LiveWrite, RawAndJsonChunksReachEveryDestinationAndStopDrains) {
  TempDir dir;
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  auto n = live_start(state,
                      plan(sh("echo speed=1.5x >&2; echo out_time_us=2000000 >&2; echo 'a log line' >&2; exec cat"),
                           true, {dest("one", sh(to_file(dir / "one"))), dest("two", sh(to_file(dir / "two")))}),
                      env_with(events));
  ASSERT_TRUE(n) << n.message();
  // A leading plus sign is accepted in the session header; the rejected forms below include a
  // minus sign and a leading space.
  const std::string header = "+" + std::to_string(*n);

  std::string sent;
  for (int i = 0; i < 50; ++i) {
    // Each chunk is 64 KiB plus i bytes of a letter that changes per chunk, so a lost, doubled or
    // reordered chunk shows up in the files compared at the end.
    std::string chunk(64 * 1024 + i, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(live_write_raw(*state, header, bytes_of(chunk)));
    sent += chunk;
  }
  EXPECT_TRUE(live_write_raw(*state, header, {}));  // empty body: nothing written, no error
  // The object form names the session and carries base64, and the array form below is [session,
  // base64]; sent grows by the bytes each one carries, in write order.
  auto json_body = parse_json_tree(R"({"session":)" + std::to_string(*n) + R"(,"base64":"aGVsbG8="})").value();
  ASSERT_TRUE(live_write_json(*state, json_body));
  sent += "hello";
  auto array_body = parse_json_tree("[" + std::to_string(*n) + R"(,"AAAA"])").value();
  ASSERT_TRUE(live_write_json(*state, array_body));
  sent += std::string(3, '\0');

  // This fresh state numbered the broadcast 1, so the write targets the running session and only
  // the three-character base64 makes it fail; nothing is added to sent.
  auto bad = live_write_json(*state, parse_json_tree(R"({"session":1,"base64":"AAA"})").value());
  EXPECT_EQ(bad.message(), "Invalid padding");
  for (std::optional<std::string> h : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"-1"}, std::optional<std::string>{" 1"}})
    EXPECT_EQ(live_write_raw(*state, h, bytes_of("x")).message(), "Which broadcast is this for?");
  // A well-formed number with no session behind it gets the ended message rather than the header
  // one.
  EXPECT_EQ(live_write_raw(*state, std::string("999"), bytes_of("x")).message(), "That broadcast has ended.");

  // The encoder printed speed=1.5x and out_time_us=2000000; the report shows these as speed 1.5
  // and 2.0 seconds.
  auto live = events.wait_status(*n, [](const json& s) { return s["state"] == "live"; });
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["speed"], 1.5);
  EXPECT_EQ((*live)["seconds"], 2.0);

  live_stop(*state, *n);
  // Writes are refused as soon as live_stop returns, even before the final report arrives.
  EXPECT_EQ(live_write_raw(*state, header, bytes_of("late")).message(), "That broadcast has ended.");
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  // On a normal end, the plain log line the encoder wrote to stderr does not become an error.
  EXPECT_TRUE((*final)["error"].is_null());
  for (const auto& d : (*final)["destinations"]) EXPECT_EQ(d["state"], "ended");
  // Stopping drains: every byte accepted before live_stop reaches both files.
  EXPECT_EQ(read_file(dir / "one"), sent);
  EXPECT_EQ(read_file(dir / "two"), sent);

  // Only the final report ends the session, and it is the last one.
  auto all = events.statuses(*n);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), *final);
  int finals = 0;
  bool seen_live = false, live_after_stopping = false, seen_stopping = false;
  // Counts final states, and flags any live report that comes after a stopping one.
  for (const auto& s : all) {
    finals += s["state"] == "ended" || s["state"] == "failed";
    seen_live = seen_live || s["state"] == "live";
    if (s["state"] == "stopping") seen_stopping = true;
    if (seen_stopping && s["state"] == "live") live_after_stopping = true;
  }
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(seen_live);
  EXPECT_FALSE(live_after_stopping);

  ASSERT_TRUE(state->wait_idle(30s));
  // Once idle, the session is gone from the state; writes get the ended message and a repeated
  // live_stop does nothing.
  EXPECT_FALSE(state->has_session(*n));
  EXPECT_EQ(live_write_raw(*state, header, bytes_of("x")).message(), "That broadcast has ended.");
  live_stop(*state, *n);  // unknown now: no error
}

TEST(LiveMonitor, EncoderEndsOnItsOwn) {
  struct Case {
    const char* script;
    const char* state;
    std::optional<std::string> error;
  } cases[] = {
      {"echo one >&2; echo two >&2; exit 1", "failed", std::string("one\ntwo")},
      {"exit 1", "failed", std::string("ffmpeg stopped unexpectedly.")},
      {"printf 'stream bytes'; exit 0", "ended", std::nullopt},
  };
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  // None of these scripts is stopped. Stderr lines joined by newlines become the error, a failure
  // with no output gets the generic message, and exit 0 ends with a null error.
  for (const auto& c : cases) {
    auto n = live_start(state, plan(sh(c.script), false, {dest("a", sh("echo total_size=1 >&2; exec cat >/dev/null"))}),
                        env_with(events));
    ASSERT_TRUE(n);
    auto final = events.wait_final(*n);
    ASSERT_TRUE(final) << c.script;
    EXPECT_EQ((*final)["state"], c.state) << c.script;
    if (c.error) {
      EXPECT_EQ((*final)["error"], *c.error) << c.script;
    } else {
      EXPECT_TRUE((*final)["error"].is_null()) << c.script;
    }
    // The destination counts as ended, not failed, however the encoder ended.
    EXPECT_EQ((*final)["destinations"][0]["state"], "ended") << c.script;
  }
  EXPECT_TRUE(state->wait_idle(30s));
}

TEST(LiveSenders, RefusedDestinationFailsAfterThreeAttemptsWhileTheOtherStaysLive) {
  TempDir dir;
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  auto n = live_start(state,
                      plan(sh("exec cat"), true,
                           {dest("good", sh(to_file(dir / "good"))), dest("refused", sh(kRefused)),
                            dest("missing", {"@missing"})}),
                      env_with(events));
  ASSERT_TRUE(n);
  // The feeder writes 4 KiB every 20 ms, so the good destination keeps receiving data and reports
  // a nonzero kbps while the refused one retries; write results are ignored.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      (void)live_write_raw(*state, std::to_string(*n), bytes_of(std::string(4096, 'x')));
      std::this_thread::sleep_for(20ms);
    }
  });

  auto failed = events.wait_status(*n, [](const json& s) { return (*destination(s, "refused"))["state"] == "failed"; });
  ASSERT_TRUE(failed);
  const json& refused = *destination(*failed, "refused");
  // After three attempts, retries reads 3 and the state is failed, while the session itself stays
  // live.
  EXPECT_EQ(refused["retries"], 3);
  const std::string error = refused["error"];
  EXPECT_NE(error.find("Connection refused"), std::string::npos);
  EXPECT_EQ(error.find("SECRET-KEY-42"), std::string::npos) << error;  // the key never reaches the page
  // The reported error keeps the host and the path up to /live/, but the key part is replaced by a
  // mask.
  EXPECT_NE(error.find("rtmp://127.0.0.1:9/live/\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), std::string::npos) << error;
  EXPECT_EQ((*failed)["state"], "live");
  EXPECT_EQ((*destination(*failed, "good"))["state"], "live");
  EXPECT_GT((*destination(*failed, "good"))["kbps"].get<int>(), 0);
  // The missing program fails at spawn and is reported with the system message.
  const json& missing = *destination(*failed, "missing");
  EXPECT_EQ(missing["state"], "failed");
  EXPECT_EQ(missing["error"], "Couldn't start ffmpeg: No such file or directory");

  // On the way: retrying with retries 1 and 2, never live.
  bool saw_retry = false;
  for (const auto& s : events.statuses(*n)) {
    const json& d = *destination(s, "refused");
    EXPECT_NE(d["state"], "live");
    if (d["state"] == "retrying") {
      saw_retry = true;
      EXPECT_GE(d["retries"].get<int>(), 1);
      EXPECT_LE(d["retries"].get<int>(), 2);
    }
  }
  EXPECT_TRUE(saw_retry);

  // The feeder is stopped and joined before live_stop so the thread no longer touches state. The
  // refused destination stays failed even though the session ends normally.
  feeding = false;
  feeder.join();
  live_stop(*state, *n);
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  EXPECT_EQ((*destination(*final, "good"))["state"], "ended");
  EXPECT_EQ((*destination(*final, "refused"))["state"], "failed");
  EXPECT_TRUE(state->wait_idle(30s));
}

TEST(LiveMonitor, EveryDestinationFailingStopsTheSession) {
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  // The encoder keeps running, but once both destinations fail the session ends itself as failed.
  // Its error stays null because the encoder printed nothing.
  auto n = live_start(state, plan(sh("exec cat"), true, {dest("a", sh(kRefused)), dest("b", {"@missing"})}),
                      env_with(events));
  ASSERT_TRUE(n);
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "failed");
  EXPECT_TRUE((*final)["error"].is_null());
  for (const auto& d : (*final)["destinations"]) EXPECT_EQ(d["state"], "failed");
  EXPECT_TRUE(state->wait_idle(30s));
  EXPECT_EQ(live_write_raw(*state, std::to_string(*n), bytes_of("x")).message(), "That broadcast has ended.");
}

TEST(LiveStop, FileSourceIsKilledAtOnceAndASecondStopKillsAFedEncoder) {
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  auto env = env_with(events);

  // An encoder reading its own source: no input to close, so the stop kills it.
  auto file = live_start(state, plan(sh("exec sleep 60"), false, {dest("a", sh("exec cat >/dev/null"))}), env);
  ASSERT_TRUE(file);
  // With from_stdin false the session takes no writes, even while its encoder runs.
  EXPECT_EQ(live_write_raw(*state, std::to_string(*file), bytes_of("x")).message(), "That broadcast has ended.");
  auto t0 = std::chrono::steady_clock::now();
  live_stop(*state, *file);
  auto final = events.wait_final(*file);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");  // after a stop the exit code doesn't matter
  // sleep 60 never exits by itself, so an end well under 8 s shows that the stop killed it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << "waited for the watchdog instead of killing";

  // Fed, but ignoring the end of its input: the first stop closes it, the second kills.
  auto fed = live_start(state, plan(sh("cat >/dev/null; exec sleep 60"), true, {dest("a", sh("exec cat >/dev/null"))}), env);
  ASSERT_TRUE(fed);
  // The first stop closes the encoder's input; cat finishes but the script then sleeps, so only
  // the second stop, timed from here, ends it.
  live_stop(*state, *fed);
  t0 = std::chrono::steady_clock::now();
  live_stop(*state, *fed);
  final = events.wait_final(*fed);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_TRUE(state->wait_idle(30s));
}

TEST(LiveSenders, AStalledDestinationFallsBehindWithoutSlowingTheOther) {
  TempDir dir;
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  // "stalled" never reads its input until it exits after a few seconds.
  auto n = live_start(state,
                      plan(sh("exec cat"), true,
                           {dest("stalled", sh("echo total_size=1 >&2; exec sleep 4")),
                            dest("fast", sh(to_file(dir / "fast")))}),
                      env_with(events));
  ASSERT_TRUE(n);
  // 100 chunks of 256 KiB, 25 MiB in all; every write must succeed while one destination reads
  // nothing.
  std::string chunk(256 * 1024, 'z');
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {  // 25 MiB
    ASSERT_TRUE(live_write_raw(*state, std::to_string(*n), bytes_of(chunk)));
    total += chunk.size();
  }
  auto behind = events.wait_status(*n, [](const json& s) { return (*destination(s, "stalled"))["behind"] == true; });
  ASSERT_TRUE(behind);
  // Only the stalled destination is flagged behind; the fast one keeps up.
  EXPECT_EQ((*destination(*behind, "fast"))["behind"], false);

  // Its FFmpeg ends: it was live, so it retries, and the flag clears after the wait.
  auto retried = events.wait_status(*n, [](const json& s) { return (*destination(s, "stalled"))["state"] == "retrying"; });
  ASSERT_TRUE(retried);
  // This is the first retry, so retries reads 1.
  EXPECT_EQ((*destination(*retried, "stalled"))["retries"], 1);
  // The flag clears once the retry wait is over.
  auto cleared_after_behind = [&] {
    bool was_behind = false;
    for (const auto& s : events.statuses(*n)) {
      bool b = (*destination(s, "stalled"))["behind"];
      if (b) was_behind = true;
      else if (was_behind) return true;
    }
    return false;
  };
  // Polls for up to 60 s, because the flag clears only after the retry wait.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!cleared_after_behind() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(cleared_after_behind());

  live_stop(*state, *n);
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  // The stalled destination ends rather than fails, and fast still received every byte written.
  EXPECT_EQ((*destination(*final, "stalled"))["state"], "ended");
  EXPECT_EQ(read_file(dir / "fast").size(), total);
  EXPECT_TRUE(state->wait_idle(30s));
}

TEST(LiveMonitor, RateTable) {
  // rate_kbps turns bytes over seconds into kilobits per second: 375,000 bytes is 3,000,000 bits,
  // so 3000 over 1 s and 6000 over 0.5 s. Zero seconds is raised to 0.001, giving 3,000,000, and a
  // huge count saturates at the 32-bit maximum.
  EXPECT_EQ(rate_kbps(375'000, 1.0), 3000u);
  EXPECT_EQ(rate_kbps(0, 1.0), 0u);
  EXPECT_EQ(rate_kbps(375'000, 0.5), 6000u);
  EXPECT_EQ(rate_kbps(375'000, 0.0), 3'000'000u);  // at least 0.001 s
  EXPECT_EQ(rate_kbps(~0ull, 0.001), 4294967295u);
  // retry_wait doubles from 1 s (1, 2, then 8 at 3) and holds at 15 s from 4 on, where doubling
  // would give 16.
  EXPECT_EQ(retry_wait(0), std::chrono::seconds(1));
  EXPECT_EQ(retry_wait(1), std::chrono::seconds(2));
  EXPECT_EQ(retry_wait(3), std::chrono::seconds(8));
  EXPECT_EQ(retry_wait(4), std::chrono::seconds(15));
  EXPECT_EQ(retry_wait(40), std::chrono::seconds(15));
}

TEST(LiveStart, ScreenPlaceholderReachesTheEncoderUnchanged) {
  auto state = std::make_shared<LiveState>();
  RecordedEvents events;
  // The script prints its third argument as a log line, which fails the session with it.
  auto n = live_start(state, plan({"-c", "echo \"$0\" >&2; exit 1", "{screen}"}, false, {dest("a", sh("exec cat >/dev/null"))}),
                      env_with(events));
  ASSERT_TRUE(n);
  auto final = events.wait_final(*n);
  ASSERT_TRUE(final);
  // The placeholder comes back verbatim as the error, so live_start passes "{screen}" to the
  // encoder untouched.
  EXPECT_EQ((*final)["error"], "{screen}");
  EXPECT_TRUE(state->wait_idle(30s));
}
