// A job that throws on a pool answers its call with an error; the process and the pool
// carry on.
#include <future>
#include <memory>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_app.h"
#include "thread_pool.h"
#include "webhost/ipc.h"

namespace {

using webhost::Reply;
using webhost::Responder;

using Spawn = std::function<void(std::function<void()>)>;

struct Throw {
  const char* what;
  std::function<void()> raise;
};

const Throw kThrows[] = {
    {"out of memory", [] { throw std::bad_alloc(); }},
    {"a runtime error", [] { throw std::runtime_error("scratch file unreadable"); }},
    {"something not an exception", [] { throw 42; }},
};

// Posts a throwing job that holds a responder, then a plain job; both must be heard of.
void expect_error_answer_and_pool_alive(const Spawn& spawn) {
  for (const auto& t : kThrows) {
    SCOPED_TRACE(t.what);
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    Responder respond([&answered](Reply r) { answered.set_value(std::move(r)); });
    spawn([respond, raise = t.raise] {
      raise();
      respond.ok(nullptr);
    });
    respond = Responder(nullptr);  // the job holds the only live copy now
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply r = reply.get();
    EXPECT_TRUE(r.is_error());

    std::promise<void> ran;
    spawn([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

TEST(ThreadPool, AThrowingJobAnswersAnErrorAndThePoolKeepsWorking) {
  struct Pool {
    const char* name;
    std::size_t min, max;
  } pools[] = {{"worker pool", 1, 1}, {"blocking pool", 0, 4}};
  for (const auto& p : pools) {
    SCOPED_TRACE(p.name);
    webhost::ThreadPool pool(p.min, p.max, p.name);
    expect_error_answer_and_pool_alive([&pool](std::function<void()> job) { pool.post(std::move(job)); });
  }
}

TEST(ThreadPool, TheHeadlessAppsThreadsDropAThrowingJobToo) {
  webhost::testing::TestApp app;
  expect_error_answer_and_pool_alive([&app](std::function<void()> job) { app.spawn_blocking(std::move(job)); });
  expect_error_answer_and_pool_alive([&app](std::function<void()> job) { app.spawn(std::move(job)); });
}

}  // namespace
