// The generated context, built on a thread of its own with a large stack.
#include <pthread.h>

#include <cstdlib>
#include <iostream>

#include "shell.h"

namespace quorvel {

namespace {

struct ContextJob {
  const std::function<Context()>* make;
  std::optional<Context> context;
};

void* make_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->make)();
  } catch (...) {
    job->context.reset();  // reported as a failed start
  }
  return nullptr;
}

}  // namespace

std::optional<Context> make_context(const std::function<Context()>& make) {
  ContextJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, make_context_job, &job) != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::abort();
  }
  pthread_setname_np(thread, "generated-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return std::move(job.context);
}

}  // namespace quorvel
