#include "thread_pool.h"

#include <pthread.h>

#include <exception>
#include <iostream>

namespace webhost {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, const char* name)
    : max_(max_threads), name_(name) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_) threads_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
}

void run_job(std::function<void()> job, const char* pool) noexcept {
  // An exception leaving a thread ends the process. A failed job is dropped instead: what it
  // holds is released, so a responder it captured answers the call with an error.
  try {
    job();
  } catch (const std::exception& e) {
    std::cerr << "webhost: a job on " << pool << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "webhost: a job on " << pool << " failed" << std::endl;
  }
}

void ThreadPool::work() {
  pthread_setname_np(pthread_self(), name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run_job(std::move(job), name_);
    lock.lock();
  }
}

}  // namespace webhost
