// A fixed set of worker threads taking jobs in order. The blocking pool grows on demand
// up to its cap, since its jobs wait rather than compute.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webhost {

// Runs one job on a pool's thread: an exception it throws is reported and the job dropped,
// never let out of the thread.
void run_job(std::function<void()> job, const char* pool) noexcept;

class ThreadPool {
 public:
  ThreadPool(std::size_t min_threads, std::size_t max_threads, const char* name);
  ~ThreadPool();
  void post(std::function<void()> job);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_;
  const char* name_;
  bool stopping_ = false;
};

}  // namespace webhost
