/*
 * Tests starting child processes: spawn failures and their messages, arguments passed without a
 * shell, which pipe ends children inherit, SIGPIPE handling, and ChildProcess kill, wait, wait_for
 * and try_wait. Ordinary system programs stand in for ffmpeg, and the tests use the third and
 * fourth spawn_ffmpeg flags to get a stdin_writer and a stdout_reader.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_process/process.h"

using namespace quorvel::ffmpeg;
using namespace std::chrono_literals;

namespace {

// Stops at an error or a zero-byte read, taken as end of output.
std::string read_all(PipeReader& r) {
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = r.read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

}  // namespace

TEST(Spawn, MissingProgramIsAStartFailure) {
  auto p = spawn_ffmpeg("/nonexistent/quorvel-ffmpeg", {"-version"}, false, false);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.message(), "Couldn't start ffmpeg: No such file or directory");

  auto dir = std::filesystem::temp_directory_path();
  auto resolved = resolve_sidecar(dir, "no-such-sidecar-here");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.message().rfind("Couldn't start ffmpeg", 0), std::string::npos);  // no prefix of its own
  // A spawner for a missing sidecar fails with resolve_sidecar's message unchanged.
  auto spawned = sidecar_spawner(dir, "no-such-sidecar-here")({}, true, true);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.message(), resolved.message());
}

TEST(Spawn, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf reuses the "%s|" format for each further argument, so the output is each argument
  // followed by "|"; the empty one shows as "||" and nothing is expanded or run.
  std::vector<std::string> args{"%s|", "$(touch /tmp/quorvel-pwned); `id` *", "a b", "", "'\"\\"};
  auto p = spawn_ffmpeg("/usr/bin/printf", args, false, true);
  ASSERT_TRUE(p) << p.message();
  EXPECT_EQ(read_all(*p->stdout_reader), "$(touch /tmp/quorvel-pwned); `id` *|a b||'\"\\|");
  auto st = p->child->wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
  EXPECT_FALSE(std::filesystem::exists("/tmp/quorvel-pwned"));
  EXPECT_FALSE(p->stdin_writer);
}

TEST(Spawn, ASecondChildDoesNotInheritTheFirstOnesInput) {
  auto encoder = spawn_ffmpeg("/bin/cat", {}, true, true);
  ASSERT_TRUE(encoder);
  auto sender = spawn_ffmpeg("/bin/sleep", {"30"}, true, false);
  ASSERT_TRUE(sender);
  // cat ends at the end of its input, which needs every write end closed: a copy held by
  // the second child would keep it running.
  encoder->stdin_writer->close();
  auto exited = encoder->child->wait_for(20s);
  ASSERT_TRUE(exited) << "the encoder's input stayed open";
  auto running = sender->child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  ASSERT_TRUE(sender->child->kill());
}

TEST(Spawn, WritingToAGoneChildFailsAsAValueAndTheChildGetsDefaultSigpipe) {
  auto p = spawn_ffmpeg("/bin/true", {}, true, false);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->child->wait());
  std::vector<std::uint8_t> big(1 << 20, 7);
  // /bin/true has exited, so the write fails and comes back as an error value rather than ending
  // the test process.
  auto w = p->stdin_writer->write_all(big);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.message(), "Broken pipe");

  // We ignore SIGPIPE; the children we start must not.
  auto s = spawn_ffmpeg("/bin/sleep", {"30"}, false, false);
  ASSERT_TRUE(s);
  std::ifstream status("/proc/" + std::to_string(s->child->pid()) + "/status");
  std::string line;
  // Starts with every bit set so that a missing SigIgn line fails the check; the line is a hex
  // mask with signal n at bit n-1.
  unsigned long long ignored = ~0ull;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  ASSERT_TRUE(s->child->kill());
}

TEST(ChildProcess, KillWaitAndTryWait) {
  auto p = spawn_ffmpeg("/bin/sleep", {"30"}, false, false);
  ASSERT_TRUE(p);
  auto& child = *p->child;
  auto r = child.try_wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(child.wait_for(50ms));
  ASSERT_TRUE(child.kill());
  auto st = child.wait();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->code);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_TRUE(child.kill());  // already gone: no error
  auto again = child.try_wait();
  // After wait has reaped the child, try_wait still answers with its final status instead of an
  // error.
  ASSERT_TRUE(again && *again);
  EXPECT_FALSE((*again)->success());

  auto ok = spawn_ffmpeg("/bin/sh", {"-c", "exit 3"}, false, false);
  ASSERT_TRUE(ok);
  auto code = ok->child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code, 3);
}
