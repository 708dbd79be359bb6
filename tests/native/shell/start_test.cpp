// The start's generated context: built on its own large-stack thread; a failure there is
// reported, so the process can end with status 101 rather than go on without a configuration.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell.h"

namespace {

TEST(Start, TheContextThreadReportsWhetherItMadeTheContext) {
  auto made = quorvel::make_context([] {
    quorvel::Context c;
    c.config = std::make_shared<webhost::Config>();
    c.package.name = "made";
    return c;
  });
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->package.name, "made");
  EXPECT_TRUE(made->config);

  auto failed = quorvel::make_context([]() -> quorvel::Context { throw std::runtime_error("the context panicked"); });
  EXPECT_FALSE(failed.has_value());

  auto deep = quorvel::make_context([] {
    // Room for a deep build: far more stack than a default thread's.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    quorvel::Context c;
    c.package.name = std::to_string(big[0] + big[sizeof big - 1]);
    return c;
  });
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->package.name, "3");
}

}  // namespace
